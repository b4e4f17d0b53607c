/*
 * Builds each timeline row's views in code: a line and a point drawn from template images, a bold
 * centred time label, a bold event label and a multi-line content label. All are added to the
 * content view and placed by the constraints that layoutTimeline installs from the constructor.
 * setModel fills the labels from a row model. On its first call it also makes one colour that
 * contrasts with the cell's background and applies it as the tint and the text colour. title
 * builds the event text with an icon attachment in front.
 */
#include <app/screens/CUSTimelineCell.h>

#include <device_and_dates/DUTimeAgo.h>
#include <platform_runtime/UTF16.h>
#include <platform_uikit/ColourContrast.h>
#include <platform_uikit/UIImageNamed.h>
#include <ui_tab_bar_and_layout/LCViewExtensions.h>

CUSTimelineCell::CUSTimelineCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {
    const UIViewPtr& content = contentView();

    // The line and the point draw in the cell's tint (see setModel), as the text does.
    auto line = std::make_shared<UIImageView>(drawnInTint(UIImageNamed("line")));
    // The constraints from layoutTimeline set this view's centre, top, bottom and width, so this
    // frame does not decide where it ends up.
    line->setFrame(CGRectMake(20, 20, 13, 13));
    setLineView(line);
    content->addSubview(line);

    auto point = std::make_shared<UIImageView>(drawnInTint(UIImageNamed("point")));
    setPointView(point);
    content->addSubview(point);

    auto time = std::make_shared<UILabel>();
    // Placeholder texts for the time, event and content labels; setModel replaces all three.
    time->setText("12:34 PM");
    time->setFont(UIFont::boldSystemFontOfSize(12));
    time->setTextAlignment(NSTextAlignmentCenter);
    time->setNumberOfLines(0);
    setTimeLabel(time);
    content->addSubview(time);

    auto event = std::make_shared<UILabel>();
    event->setText("Event");
    event->setFont(UIFont::boldSystemFontOfSize(12));
    event->setTextAlignment(NSTextAlignmentLeft);
    setEventLabel(event);
    content->addSubview(event);

    auto body = std::make_shared<CUSLabel>();
    body->setText("Content");
    body->setFont(UIFont::systemFontOfSize(12));
    body->setTextAlignment(NSTextAlignmentLeft);
    body->setNumberOfLines(0);
    setContentLabel(body);
    content->addSubview(body);

    layoutTimeline();
}

void CUSTimelineCell::layoutTimeline() {
    const UIViewPtr& content = contentView();
    const auto& point = pointView();
    const auto& event = eventLabel();
    lc_makeConstraints(point, [&](LCConstraintMaker& make) {
        // The point is 14 × 14 and sits 60 from the content's left edge and 10 from the top.
        make.left()->equalTo()(content)->offset()(60);
        make.top()->equalTo()(10);
        make.width()->height()->equalTo()(14);
    });
    lc_makeConstraints(lineView(), [&](LCConstraintMaker& make) {
        // A 1-wide line through the point's centre, running the full height of the content view.
        make.centerX()->equalTo()(point);
        make.top()->equalTo()(lc_top(content));
        make.bottom()->equalTo()(lc_bottom(content));
        make.width()->equalTo()(1);
    });
    lc_makeConstraints(timeLabel(), [&](LCConstraintMaker& make) {
        make.left()->equalTo()(content)->offset()(10);
        // Left 10 plus width 50 ends at 60, where the point begins, so the time sits in the gutter
        // with its centre 10 below the point's.
        make.centerY()->equalTo()(point)->offset()(10);
        make.width()->equalTo()(50);
    });
    lc_makeConstraints(event, [&](LCConstraintMaker& make) {
        // Starts 15 right of the point's left edge, 1 past its 14-wide right edge; 120 narrower
        // than the content view.
        make.left()->equalTo()(lc_left(point))->offset()(15);
        make.centerY()->equalTo()(point);
        make.width()->equalTo()(content)->offset()(-120);
    });
    lc_makeConstraints(contentLabel(), [&](LCConstraintMaker& make) {
        make.left()->equalTo()(lc_left(event));
        // Same left edge and width as the event label, with its top 20 below the event label's
        // top.
        make.top()->equalTo()(lc_top(event))->offset()(20);
        make.width()->equalTo()(lc_width(event));
    });
}

void CUSTimelineCell::setModel(CUSTimelineModelPtr model) {
    setModelValue(model);
    // Made only once per cell; a reused cell keeps the same ink and only refills its texts.
    if (!ink_) {
        // The rows alternate two backgrounds (a dark and a light grey in the dark appearance): the
        // text, the line, the point and the icon take black or white, whichever reads on this row's.
        std::weak_ptr<UIView> self = std::static_pointer_cast<UIView>(shared_from_this());
        ink_ = colorStandingOutFrom([self]() -> UIColorPtr {
            auto cell = self.lock();
            // Once the cell is gone, the closure answers null instead of a background.
            return cell ? cell->backgroundColor() : nullptr;
        });
        setTintColor(ink_);
        // The content label is a CUSLabel, cast so it can share the loop with the two UILabels.
        for (const auto& label : {timeLabel(), eventLabel(), std::static_pointer_cast<UILabel>(contentLabel())})
            label->setTextColor(ink_);
    }
    // No model reads as an empty one, so a reused cell never keeps the previous row's texts.
    if (!model) model = std::make_shared<CUSTimelineModel>();
    std::optional<std::string> ago;
    // Without a time the label is emptied; any earlier row's text does not stay.
    if (model->modelTime()) ago = DUDate::timeAgoSinceNow(*model->modelTime());
    timeLabel()->setText(ago.value_or(""));
    const std::string event = model->event().value_or("");
    // With an icon the event becomes attributed text, with the icon drawn as a template so it
    // takes the ink; otherwise plain text.
    if (model->modelIcon()) eventLabel()->setAttributedText(title(event, drawnInTint(model->modelIcon())));
    else eventLabel()->setText(event);
    contentLabel()->setText(model->content().value_or(""));
    lineView()->setHidden(false);
}

UIImagePtr CUSTimelineCell::drawnInTint(const UIImagePtr& image) {
    // A null image stays null, leaving the attachment or view without an image.
    return image ? image->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate) : nullptr;
}

NSAttributedStringPtr CUSTimelineCell::title(const std::string& title, const UIImagePtr& icon) const {
    // The leading blank separates the icon from the title.
    NSAttributedString titled(" " + title);
    auto attachment = std::make_shared<NSTextAttachment>();
    attachment->image = icon;
    // y of -5 drops the 20 × 20 icon five points below the text baseline.
    attachment->bounds = CGRectMake(0, -5, 20, 20);
    auto result = std::make_shared<NSMutableAttributedString>();
    result->appendAttributedString(*NSAttributedString::attributedStringWithAttachment(attachment));
    result->appendAttributedString(titled);
    if (!title.empty()) {
        const std::string plain = result->string();
        // The attachment and the blank come before the title, so the title is found after them.
        const std::size_t at = plain.find(title);
        if (at != std::string::npos) {
            // NSRange counts UTF-16 units while find gives a byte offset, so both the start and
            // the length are converted; for example "é" is 2 bytes but 1 unit.
            NSRange range{utf16Length(std::string_view(plain).substr(0, at)), utf16Length(title)};
            result->addAttribute(NSFontAttributeName, Value(eventLabel()->font()), range);
        }
    }
    return result;
}
