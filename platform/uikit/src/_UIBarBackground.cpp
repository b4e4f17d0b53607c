/*
 * Paints a bar's backdrop from three subviews: a blur effect, an image view and a hairline shadow
 * view. apply() adds them on its first call, then picks which of them show and what colours they
 * get from a Style. layoutSubviews stretches the blur and the image over the bounds and puts the
 * hairline just outside the bar's edge.
 */
#include <platform_uikit/_UIBarBackground.h>

#include <platform_uikit/UIScreen.h>

_UIBarBackground::_UIBarBackground()
    : effect_(std::make_shared<UIVisualEffectView>(UIBlurEffect::effectWithStyle(UIBlurEffectStyleSystemChromeMaterial))),
      image_(std::make_shared<UIImageView>()),
      shadow_(std::make_shared<_UIBarBackgroundShadowView>()) {
    // Touches pass through the backdrop to whatever lies under it.
    setUserInteractionEnabled(false);
}

void _UIBarBackground::apply(const Style& style) {
    // Subviews join here, not in the constructor (the view is not shared yet there).
    if (!shadow_->superview()) {
        addSubview(effect_);
        addSubview(image_);
        addSubview(shadow_);
    }
    const bool hasImage = style.backgroundImage != nullptr;
    image_->setImage(style.backgroundImage);
    image_->setHidden(!hasImage);
    // The blur shows only for a translucent bar that has neither an image nor an explicit
    // background colour.
    effect_->setHidden(hasImage || !style.translucent || style.backgroundColor);
    UIColorPtr colour = style.backgroundColor ? style.backgroundColor : style.barTintColor;
    if (!colour && !style.translucent && !hasImage) colour = UIColor::systemBackgroundColor();
    // An opaque bar makes a tint colour fully opaque, but an explicit background colour is kept
    // with its own alpha.
    if (colour && !style.translucent && !style.backgroundColor) colour = colour->colorWithAlphaComponent(1);
    setBackgroundColor(hasImage ? nullptr : colour);

    const bool emptyShadowImage =
        style.shadowImage && (style.shadowImage->size().width <= 0 || style.shadowImage->size().height <= 0);
    shadow_->setImage(emptyShadowImage ? nullptr : style.shadowImage);
    UIColorPtr line = style.shadowColor ? style.shadowColor : UIColor::colorWithWhite(0, 0.3);
    shadow_->setBackgroundColor(style.shadowImage ? nullptr : line);
    // The hairline is hidden for a shadow image of zero width or height, or for a shadow colour
    // with no alpha.
    shadow_->setHidden(emptyShadowImage || (style.shadowColor && style.shadowColor->alpha() <= 0));
}

void _UIBarBackground::layoutSubviews() {
    CGRect b = bounds();
    effect_->setFrame(b);
    image_->setFrame(b);
    const double hairline = 1.0 / UIScreen::mainScreen()->scale();
    // Example: at scale 2 the line is 0.5 tall and sits at y = -0.5 above a top bar, or at y =
    // height below any other bar.
    const double y = edge_ == Edge::Top ? -hairline : b.size.height;
    shadow_->setFrame(CGRectMake(0, y, b.size.width, hairline));
}
