/*
 * Builds a table cell whose labels, image view and selected background are made on first access
 * and placed by layoutSubviews according to the cell style. Labels and the image go into a content
 * view that joins the cell only once the cell has a shared owner, so each accessor and the layout
 * pass first calls attachContentView. Selection and highlight both feed updateStateLook, which
 * shows the selected background and highlights the labels. The accessory view sits beside the
 * content view in the cell itself, and layoutSubviews narrows the content view to leave room for
 * it.
 */
#include <platform_uikit/UITableViewCell.h>

#include <platform_uikit/UIColor.h>
#include <platform_uikit/UIFont.h>

#include <platform_net/UIImage.h>

#include <algorithm>
#include <cmath>

namespace {

// Inset at the leading and trailing edges of the content view; also the x of the image view.
constexpr double kCellMargin = 15;
// Space between the image's right edge and the labels.
constexpr double kImageGap = 15;

}  // namespace

UITableViewCell::UITableViewCell() : UITableViewCell(UITableViewCellStyleDefault, "") {}

// The default frame is 320 by 44; the content view is made at that size and, through its flexible
// mask, follows later resizes of the cell once attached.
UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UIView(CGRectMake(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    contentView_ = std::make_shared<UIView>(bounds());
    contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setBackgroundColor(UIColor::systemBackgroundColor());
}

// The content view joins the tree once the cell is owned (no shared handle exists in the constructor).
void UITableViewCell::attachContentView() const {
    // Returns at once when already attached, and also while the cell has no shared owner, since
    // inserting a subview needs shared_from_this for the superview link; a later call does the
    // work.
    if (contentView_->superview() || weak_from_this().expired()) return;
    // The const accessor contentView() calls this, so the insertion goes through a non-const
    // pointer.
    auto* self = const_cast<UITableViewCell*>(this);
    // The cell may have been resized before (a nib sets its frame first): the content view
    // takes its size now, before anything goes into it in the cell's coordinates.
    if (contentView_->bounds().size != bounds().size) contentView_->setFrame(bounds());
    // Index 1 keeps the content view above a selected background already in the cell at index 0;
    // otherwise it goes first, and a later background is inserted under it.
    self->insertSubviewAtIndex(contentView_, selectedBackgroundView_ && selectedBackgroundView_->superview() ? 1 : 0);
}

const UIViewPtr& UITableViewCell::contentView() const {
    attachContentView();
    return contentView_;
}

void UITableViewCell::didMoveToSuperview() { attachContentView(); }

// Made once, so later calls return the same label; the Value2 font, alignment and colour are
// applied only at creation.
const std::shared_ptr<UILabel>& UITableViewCell::textLabel() {
    if (!textLabel_) {
        attachContentView();
        textLabel_ = std::make_shared<UILabel>();
        textLabel_->setFont(UIFont::systemFontOfSize(17));
        if (style_ == UITableViewCellStyleValue2) {
            textLabel_->setFont(UIFont::boldSystemFontOfSize(12));
            textLabel_->setTextAlignment(NSTextAlignmentRight);
            textLabel_->setTextColor(UIColor::systemBlueColor());
        }
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

const std::shared_ptr<UILabel>& UITableViewCell::detailTextLabel() {
    // The Default style has no detail label: the returned pointer stays empty there, so callers
    // must check it.
    if (!detailTextLabel_ && style_ != UITableViewCellStyleDefault) {
        attachContentView();
        detailTextLabel_ = std::make_shared<UILabel>();
        switch (style_) {
            case UITableViewCellStyleValue1:
                detailTextLabel_->setFont(UIFont::systemFontOfSize(17));
                detailTextLabel_->setTextAlignment(NSTextAlignmentRight);
                detailTextLabel_->setTextColor(UIColor::grayColor());
                break;
            case UITableViewCellStyleValue2:
                detailTextLabel_->setFont(UIFont::boldSystemFontOfSize(15));
                break;
            // Reached only by the Subtitle style, since Value1 and Value2 are handled above and
            // Default never enters.
            default:
                detailTextLabel_->setFont(UIFont::systemFontOfSize(12));
                break;
        }
        contentView_->addSubview(detailTextLabel_);
        setNeedsLayout();
    }
    return detailTextLabel_;
}

const std::shared_ptr<UIImageView>& UITableViewCell::imageView() {
    if (!imageView_) {
        attachContentView();
        imageView_ = std::make_shared<UIImageView>();
        contentView_->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type) {
    if (type == accessoryType_) return;
    accessoryType_ = type;
    setNeedsLayout();
}

void UITableViewCell::setAccessoryView(UIViewPtr view) {
    // Setting the same view again does nothing; a new view replaces the old one, which leaves its
    // superview, and null removes the accessory.
    if (view == accessoryView_) return;
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    // Added to the cell, not to the content view, so layoutSubviews places it in cell coordinates.
    if (accessoryView_) addSubview(accessoryView_);
    setNeedsLayout();
}

const UIViewPtr& UITableViewCell::selectedBackgroundView() {
    if (!selectedBackgroundView_) {
        // Made hidden and cell-sized, and index 0 puts it under the content view. updateStateLook
        // then shows it if the cell is already selected or highlighted; it does not recurse here,
        // because the member is already set.
        selectedBackgroundView_ = std::make_shared<UIView>(bounds());
        selectedBackgroundView_->setBackgroundColor(UIColor::lightGrayColor());
        selectedBackgroundView_->setHidden(true);
        insertSubviewAtIndex(selectedBackgroundView_, 0);
        updateStateLook();
    }
    return selectedBackgroundView_;
}

void UITableViewCell::setSelectedBackgroundView(UIViewPtr view) {
    // The old view leaves the cell; after a null view, updateStateLook makes a fresh default one
    // the next time the state is shown.
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    if (selectedBackgroundView_) {
        insertSubviewAtIndex(selectedBackgroundView_, 0);
        updateStateLook();
    }
}

// The animated flag is ignored and the change applies at once; an unchanged value does nothing.
void UITableViewCell::setSelected(bool selected, bool) {
    if (selected == selected_) return;
    selected_ = selected;
    updateStateLook();
}

void UITableViewCell::setHighlighted(bool highlighted, bool) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    updateStateLook();
}

void UITableViewCell::updateStateLook() {
    // The None selection style keeps the background hidden and the labels unhighlighted even when
    // selected or highlighted.
    bool shown = (selected_ || highlighted_) && selectionStyle_ != UITableViewCellSelectionStyleNone;
    // Creates the background only when it must be shown, so a cell that is never selected never
    // gets one.
    if (shown) (void)selectedBackgroundView();
    if (selectedBackgroundView_) selectedBackgroundView_->setHidden(!shown);
    if (textLabel_) textLabel_->setHighlighted(shown);
    if (detailTextLabel_) detailTextLabel_->setHighlighted(shown);
}

// Each call re-runs updateStateLook only if its flag was set.
void UITableViewCell::prepareForReuse() {
    setHighlighted(false, false);
    setSelected(false, false);
}

void UITableViewCell::layoutSubviews() {
    attachContentView();
    CGRect b = bounds();
    // Width kept clear at the right of the content view. For example, a 24 by 24 accessory view in
    // a 320 by 44 cell gives 24 + 15 = 39, places its frame at x 281, y 10, and makes the content
    // view 281 wide.
    double trailing = 0;
    if (accessoryView_) {
        CGSize size = accessoryView_->bounds().size;
        trailing = size.width + kCellMargin;
        accessoryView_->setFrame(CGRectMake(b.size.width - trailing, (b.size.height - size.height) / 2, size.width,
                                            size.height));
    } else if (accessoryType_ != UITableViewCellAccessoryNone) {
        // An accessory type with no accessory view reserves a fixed width.
        trailing = kAccessoryWidth;
    }
    // Clamped to 0 so that an accessory wider than the cell leaves no negative width.
    contentView_->setFrame(CGRectMake(0, 0, std::max(0.0, b.size.width - trailing), b.size.height));
    // Covers the whole cell, including the accessory area.
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(b);

    CGSize content = contentView_->bounds().size;
    double x = kCellMargin;
    // An image view with no image takes no room, and its frame is left as it was.
    if (imageView_ && imageView_->image()) {
        CGSize image = imageView_->image()->size();
        imageView_->setFrame(CGRectMake(kCellMargin, (content.height - image.height) / 2, image.width, image.height));
        // For example, a 30 wide image gives x = 15 + 30 + 15 = 60, and in a 281 wide content view
        // the label width becomes 281 - 60 - 15 = 206.
        x += image.width + kImageGap;
    }
    double width = std::max(0.0, content.width - x - kCellMargin);
    switch (style_) {
        case UITableViewCellStyleDefault:
            if (textLabel_) textLabel_->setFrame(CGRectMake(x, 0, width, content.height));
            break;
        case UITableViewCellStyleValue1: {
            // The detail keeps its fitted width, rounded up and capped at the width available, and
            // the title takes what is left less a 6 point gap. For example, width 206 and a detail
            // fitting 50.3 give a 51 wide detail at x + 155 and a 149 wide title.
            double detailWidth = detailTextLabel_ ? std::ceil(detailTextLabel_->sizeThatFits(CGSizeMake(width, content.height)).width) : 0;
            detailWidth = std::min(detailWidth, width);
            if (detailTextLabel_)
                detailTextLabel_->setFrame(CGRectMake(x + width - detailWidth, 0, detailWidth, content.height));
            if (textLabel_) textLabel_->setFrame(CGRectMake(x, 0, std::max(0.0, width - detailWidth - 6), content.height));
            break;
        }
        case UITableViewCellStyleValue2: {
            // The title column is 22% of the content width, rounded down (70 for 320); the detail
            // starts 6 points after it and runs to the margin.
            double titleWidth = std::floor(content.width * 0.22);
            if (textLabel_) textLabel_->setFrame(CGRectMake(x, 0, titleWidth, content.height));
            double detailX = x + titleWidth + 6;
            if (detailTextLabel_)
                detailTextLabel_->setFrame(CGRectMake(detailX, 0, std::max(0.0, content.width - detailX - kCellMargin), content.height));
            break;
        }
        case UITableViewCellStyleSubtitle: {
            double half = content.height / 2;
            // With detail text the labels share the height: in a 44 high cell the title spans y 4
            // to 22 and the detail 22 to 40. Without detail text the title takes the full height
            // and the detail gets zero height.
            bool hasDetail = detailTextLabel_ && detailTextLabel_->hasText();
            if (textLabel_) textLabel_->setFrame(CGRectMake(x, hasDetail ? 4 : 0, width, hasDetail ? half - 4 : content.height));
            if (detailTextLabel_) detailTextLabel_->setFrame(CGRectMake(x, half, width, hasDetail ? half - 4 : 0));
            break;
        }
    }
}
