/*
 * Builds and lays out the view of an alert or an action sheet. addAction collects the actions and
 * allows at most one cancel. loadView orders them, makes one system button per action and keeps a
 * weak link from each action to its button. The buttons go on a blurred panel under the title and
 * message labels; on a sheet, the cancel button goes on a panel of its own. layoutPanels places
 * everything and runs again whenever the view's size changes. A tap goes to actionTapped, which
 * reports the action's index to tapObserver_, dismisses the alert and then runs the handler.
 * viewDidDisappear tells goneObserver_.
 */
#include <platform_uikit/UIAlertController.h>

#include <platform_uikit/UIButton.h>
#include <platform_uikit/UIColor.h>
#include <platform_uikit/UIFont.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIScreenText.h>
#include <platform_uikit/UIVisualEffectView.h>
#include <platform_uikit/UIWindow.h>

#include <platform_runtime/NSException.h>

#include <algorithm>

namespace {
constexpr double kCornerRadius = 13;
constexpr double kMargin = 16;
// An alert's buttons are 44 points tall; a sheet's are 57.
constexpr double kAlertButtonHeight = 44;
constexpr double kSheetButtonHeight = 57;
constexpr double kSheetInset = 8;
// An alert's panel leaves at least this much of its view free on each side (a column of the
// screen's text): every phone's screen leaves more beside a panel of the alert's width, a window
// area narrower than the screen may not.
constexpr double kAlertInset = kScreenTextColumnPoints;
// The narrowest a panel is laid out: its margins and a few characters of text.
constexpr double kNarrowestPanel = 2 * kMargin + 20;

// Centred with no line limit, so long titles and messages wrap instead of being cut.
std::shared_ptr<UILabel> makeLabel(const std::string& text, UIFontPtr font) {
    auto label = std::make_shared<UILabel>();
    label->setText(text);
    label->setFont(std::move(font));
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setNumberOfLines(0);
    return label;
}

// The label at `y`, `width` wide and as tall as its text wrapped at that width.
void placeLabel(UILabel& label, double width, double y) {
    // The 10000-point height leaves the wrap to the width alone. The height is rounded up so the
    // frame is never shorter than the text.
    const CGSize fit = label.sizeThatFits(CGSizeMake(width, 10000));
    label.setFrame(CGRectMake(kMargin, y, width, std::ceil(fit.height)));
}

// A panel of the appearance's material: its background follows light and dark, as the label
// colour of its texts and the tint of its buttons do, so both read on it whatever is behind.
std::shared_ptr<UIVisualEffectView> makePanel() {
    // The background colour lies under the blur, so the panel is opaque to the appearance even
    // where the blur shows little.
    auto panel = std::make_shared<UIVisualEffectView>(UIBlurEffect::effectWithStyle(UIBlurEffectStyleSystemMaterial));
    panel->setBackgroundColor(UIColor::systemBackgroundColor());
    panel->layer()->setCornerRadius(kCornerRadius);
    panel->setClipsToBounds(true);
    return panel;
}
}  // namespace

// The title may be absent and the handler empty; actionTapped checks the handler before calling
// it.
std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::optional<std::string> title,
                                                              UIAlertActionStyle style, Handler handler) {
    auto action = std::make_shared<UIAlertAction>();
    action->title_ = std::move(title);
    action->style_ = style;
    action->handler_ = std::move(handler);
    return action;
}

// Reaches the button only while it is alive. A button made later reads isEnabled when it is
// created.
void UIAlertAction::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (auto button = button_.lock()) button->setEnabled(enabled);
}

// Presented over full screen, so the dimming view covers what lies behind.
UIAlertController::UIAlertController() { setModalPresentationStyle(UIModalPresentationOverFullScreen); }

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                               std::optional<std::string> message,
                                                                               UIAlertControllerStyle style) {
    auto alert = std::make_shared<UIAlertController>();
    alert->title_ = std::move(title);
    alert->message_ = std::move(message);
    alert->style_ = style;
    return alert;
}

// A null action raises an invalid-argument exception, and a second cancel action raises an
// inconsistency. Nothing stops the same action from being added twice.
void UIAlertController::addAction(const std::shared_ptr<UIAlertAction>& action) {
    if (!action)
        NSException::raise(NSInvalidArgumentException, "-[UIAlertController addAction:]: the action is nil");
    if (action->style() == UIAlertActionStyleCancel &&
        std::any_of(actions_.begin(), actions_.end(), [](auto& a) { return a->style() == UIAlertActionStyleCancel; }))
        NSException::raise(NSInternalInconsistencyException,
                           "UIAlertController can only have one action with a style of UIAlertActionStyleCancel");
    actions_.push_back(action);
}

// Returns null until the view is loaded. After that it returns the button made for the action, or
// null if no button is alive for it.
std::shared_ptr<UIButton> UIAlertController::buttonForAction(const std::shared_ptr<UIAlertAction>& action) const {
    if (!action || !viewIfLoaded()) return nullptr;
    return action->button_.lock();
}

void UIAlertController::loadView() {
    // The root and the dimming view start at the screen's bounds. The dimming view resizes with
    // the root to cover a window of a different size.
    const CGRect bounds = UIScreen::mainScreen()->bounds();
    auto root = std::make_shared<UIView>(bounds);
    root->setOpaque(false);
    auto dimming = std::make_shared<UIView>(bounds);
    dimming->setBackgroundColor(UIColor::colorWithWhite(0, 0.2));
    dimming->setOpaque(false);
    dimming->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(dimming);

    // Example: on an alert, [OK, Cancel] is ordered [Cancel, OK], and [A, Cancel, B] becomes [A,
    // B, Cancel]. On a sheet, the cancel action stays out of `ordered`.
    const bool sheet = style_ == UIAlertControllerStyleActionSheet;
    // The cancel action sits apart on a sheet and last on an alert with more than two actions.
    std::shared_ptr<UIAlertAction> cancel;
    std::vector<std::shared_ptr<UIAlertAction>> ordered;
    for (const auto& action : actions_) {
        if (action->style() == UIAlertActionStyleCancel)
            cancel = action;
        else
            ordered.push_back(action);
    }
    if (cancel && !sheet) {
        // The count includes the cancel action, so this is the two-button, side-by-side case.
        if (actions_.size() == 2)
            ordered.insert(ordered.begin(), cancel);  // on the left
        else
            ordered.push_back(cancel);
    }

    // Reset so that loading the view again builds everything fresh.
    Panels& panels = panels_;
    panels = {};
    if (title_) panels.title = makeLabel(*title_, UIFont::boldSystemFontOfSize(sheet ? 13 : 17));
    if (message_) panels.message = makeLabel(*message_, UIFont::systemFontOfSize(13));

    // The buttons' targets hold the alert weakly, so the alert's own view does not keep the alert
    // alive.
    std::weak_ptr<UIAlertController> weak = std::static_pointer_cast<UIAlertController>(shared_from_this());
    auto makeButton = [&](const std::shared_ptr<UIAlertAction>& action) {
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setTitle(action->title(), UIControlStateNormal);
        // A preferred action, if one is set, is the only bold one. Otherwise the cancel action is
        // bold.
        const bool bold = preferred_ ? action == preferred_ : (action->style() == UIAlertActionStyleCancel);
        button->titleLabel()->setFont(bold ? UIFont::boldSystemFontOfSize(17) : UIFont::systemFontOfSize(17));
        if (action->style() == UIAlertActionStyleDestructive)
            button->setTitleColor(UIColor::systemRedColor(), UIControlStateNormal);
        button->setEnabled(action->isEnabled());
        std::weak_ptr<UIAlertAction> weakAction = action;
        button->addTarget(nullptr, "", [weak, weakAction](UIControl&, UIEvent*) {
            auto alert = weak.lock();
            auto tapped = weakAction.lock();
            if (alert && tapped) alert->actionTapped(tapped);
        }, UIControlEventTouchUpInside);
        // The weak link that setEnabled and buttonForAction use to find this button.
        action->button_ = button;
        return button;
    };

    panels.panel = makePanel();
    for (const auto& label : {panels.title, panels.message})
        if (label) panels.panel->contentView()->addSubview(label);
    for (const auto& action : ordered) {
        panels.buttons.push_back(makeButton(action));
        panels.panel->contentView()->addSubview(panels.buttons.back());
    }
    if (sheet && cancel) {
        panels.cancelPanel = makePanel();
        panels.cancelButton = makeButton(cancel);
        panels.cancelPanel->contentView()->addSubview(panels.cancelButton);
    }
    // A sheet with only a cancel action and no text leaves the main panel out of the view, though
    // it is still laid out.
    if (!sheet || !ordered.empty() || panels.title || panels.message) root->addSubview(panels.panel);
    if (panels.cancelPanel) root->addSubview(panels.cancelPanel);
    setView(root);
    // Laid out now, so the panels have frames before the first layout pass.
    layoutPanels();
}

void UIAlertController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    // Layout runs again only when the bounds size differs from the size last laid out for.
    if (auto view = viewIfLoaded(); view && view->bounds().size != panels_.laidOutFor) layoutPanels();
}

// The panels at the view's width, which follows its window's (a window area narrower than the
// screen's too): an alert's panel as wide as an alert is where that fits, else the view less a
// margin on each side; a sheet's the view less its insets. The labels wrap at that width.
void UIAlertController::layoutPanels() {
    auto view = viewIfLoaded();
    if (!view || !panels_.panel) return;
    const CGRect bounds = view->bounds();
    panels_.laidOutFor = bounds.size;
    const bool sheet = style_ == UIAlertControllerStyleActionSheet;
    // The width is never less than kNarrowestPanel, which is 52 points. Example: a sheet in a
    // 390-point view is 374 wide, while an alert in a 40-point view is still 52 wide, wider than
    // the view.
    const double panelWidth = std::max(kNarrowestPanel, sheet ? bounds.size.width - 2 * kSheetInset
                                                              : std::min(kAlertWidth, bounds.size.width - 2 * kAlertInset));
    const double textWidth = panelWidth - 2 * kMargin;
    const double buttonHeight = sheet ? kSheetButtonHeight : kAlertButtonHeight;

    double y = 0;
    if (panels_.title || panels_.message) {
        // Text is padded 20 points above and below on an alert and 14 on a sheet, with 4 points
        // between the title and the message.
        y = sheet ? 14 : 20;
        if (panels_.title) {
            placeLabel(*panels_.title, textWidth, y);
            y = CGRectGetMaxY(panels_.title->frame());
        }
        if (panels_.message) {
            if (panels_.title) y += 4;
            placeLabel(*panels_.message, textWidth, y);
            y = CGRectGetMaxY(panels_.message->frame());
        }
        y += sheet ? 14 : 20;
    }
    const auto& buttons = panels_.buttons;
    // Example: with two buttons in a 270-point alert, they sit at x 0 and 135, each 135 wide, in
    // one row. Any other count stacks them one row each.
    const bool sideBySide = !sheet && buttons.size() == 2;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const double at = static_cast<double>(i);
        buttons[i]->setFrame(sideBySide ? CGRectMake(at * panelWidth / 2, y, panelWidth / 2, buttonHeight)
                                        : CGRectMake(0, y + at * buttonHeight, panelWidth, buttonHeight));
    }
    // Side by side, the buttons take a single row's height.
    const double buttonsHeight = sideBySide ? buttonHeight : buttonHeight * static_cast<double>(buttons.size());
    const double panelHeight = y + buttonsHeight;

    if (!sheet) {
        // Centred in both directions and rounded to whole points.
        panels_.panel->setFrame(CGRectMake(std::round((bounds.size.width - panelWidth) / 2),
                                           std::round((bounds.size.height - panelHeight) / 2), panelWidth, panelHeight));
        return;
    }
    // The bottom inset uses the main screen's safe area, not the window's, and is at least 8
    // points.
    const double bottomInset = std::max(UIScreen::mainScreen()->safeAreaInsets().bottom, kSheetInset);
    double bottom = bounds.size.height - bottomInset;
    if (panels_.cancelPanel) {
        // Example: with a height of 800 and an inset of 34, the cancel panel spans y 709 to 766.
        // The main panel then ends at 701, 8 points above it.
        panels_.cancelPanel->setFrame(CGRectMake(kSheetInset, bottom - buttonHeight, panelWidth, buttonHeight));
        panels_.cancelButton->setFrame(CGRectMake(0, 0, panelWidth, buttonHeight));
        bottom -= buttonHeight + kSheetInset;
    }
    panels_.panel->setFrame(CGRectMake(kSheetInset, bottom - panelHeight, panelWidth, panelHeight));
}

void UIAlertController::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    // Called on every disappearance, whether the alert dismissed itself or something else
    // dismissed it.
    if (goneObserver_) goneObserver_();
}

void UIAlertController::actionTapped(const std::shared_ptr<UIAlertAction>& action) {
    // Taps during a dismissal and taps on disabled actions are ignored.
    if (dismissing_ || !action->isEnabled()) return;
    dismissing_ = true;
    auto self = std::static_pointer_cast<UIAlertController>(shared_from_this());
    if (tapObserver_) {
        const auto it = std::find(actions_.begin(), actions_.end(), action);
        // The index is the action's position in the order the actions were added, not where it
        // shows. For [OK, Cancel], tapping Cancel, shown on the left, reports 1.
        tapObserver_(static_cast<std::size_t>(it - actions_.begin()));
    }
    // The handler runs only once the dismissal has finished. The captured self keeps the alert
    // alive until then.
    dismissViewControllerAnimated(true, [self, action] {
        self->dismissing_ = false;
        if (action->handler_) action->handler_(*action);
    });
}
