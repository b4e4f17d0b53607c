/*
 * Picks black or white ink by comparing the contrast ratios of each against a background's
 * relative luminance, and wraps that choice in a dynamic colour resolved under each trait
 * collection.
 */
#include <platform_uikit/ColourContrast.h>

#include <algorithm>
#include <cmath>

namespace {

// Only the low byte counts, so callers shift the wanted channel down before the gamma-encoded
// value is linearised.
double linear(uint32_t channel) {
    const double c = double(channel & 0xFF) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

}  // namespace

double relativeLuminance(uint32_t colour) {
    return 0.2126 * linear(colour >> 16) + 0.7152 * linear(colour >> 8) + 0.0722 * linear(colour);
}

double contrastRatio(uint32_t a, uint32_t b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The lighter luminance goes over the darker, so the ratio is at least 1; the added 0.05 keeps
    // black's zero luminance from dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

uint32_t inkStandingOutFrom(uint32_t background) {
    return contrastRatio(kBlack, background) >= contrastRatio(kWhite, background) ? kBlack : kWhite;
}

UIColorPtr colorStandingOutFrom(std::function<UIColorPtr()> background) {
    return UIColor::colorWithDynamicProvider([background = std::move(background)](const UITraitCollection& traits) {
        const UIColorPtr below = background ? background() : nullptr;
        // With no background to contrast against, the plain label colour stands in.
        if (!below) return UIColor::labelColor()->resolvedColorWithTraitCollection(traits);
        const auto c = below->resolvedColorWithTraitCollection(traits)->rgba8();
        const uint32_t packed = 0xFF000000u | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | uint32_t(c[2]);
        return inkStandingOutFrom(packed) == kBlack ? UIColor::blackColor() : UIColor::whiteColor();
    });
}
