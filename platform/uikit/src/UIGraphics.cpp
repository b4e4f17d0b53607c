/*
 * A per-thread stack of drawing contexts, with image contexts built and owned by the stack next to
 * borrowed contexts pushed by callers. Begin and End for image contexts find the topmost owned
 * entry, so a borrowed context pushed above one stays in place. The renderer draws into a context
 * of its own that sits on the stack only while its actions run.
 */
#include <platform_uikit/UIGraphics.h>

#include <platform_uikit/UIScreen.h>

#include <algorithm>
#include <vector>

namespace {

// context is the pointer handed out. owned is set only for image contexts, and is null for
// borrowed ones.
struct Entry {
    CGContext* context;
    std::unique_ptr<CGContext> owned;  // image contexts belong to the stack
};

// Each thread draws with its own stack, so contexts pushed on one thread are never current on
// another.
thread_local std::vector<Entry> tlsStack;

// A scale of zero or less means the main screen's scale.
double effectiveScale(double scale) { return scale > 0 ? scale : UIScreen::mainScreen()->scale(); }

}  // namespace

CGContext* UIGraphicsGetCurrentContext() { return tlsStack.empty() ? nullptr : tlsStack.back().context; }

// The caller keeps ownership, and the context must outlive its entry.
void UIGraphicsPushContext(CGContext* context) { tlsStack.push_back({context, nullptr}); }

void UIGraphicsPopContext() {
    if (!tlsStack.empty()) tlsStack.pop_back();
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale) {
    auto context = std::make_unique<CGContext>(size, effectiveScale(scale), opaque);
    CGContext* raw = context.get();
    tlsStack.push_back({raw, std::move(context)});
}

// Uses scale 1, not the screen's scale.
void UIGraphicsBeginImageContext(CGSize size) { UIGraphicsBeginImageContextWithOptions(size, false, 1); }

// Reads the topmost owned context even when a borrowed one is above it. Returns null with no image
// context, or when no image can be made from it.
UIImagePtr UIGraphicsGetImageFromCurrentImageContext() {
    for (auto it = tlsStack.rbegin(); it != tlsStack.rend(); ++it) {
        if (!it->owned) continue;
        auto image = it->owned->makeImage();
        return image ? UIImage::imageWithCGImage(image, it->owned->scale(), UIImageOrientationUp) : nullptr;
    }
    return nullptr;
}

void UIGraphicsEndImageContext() {
    for (auto it = tlsStack.rbegin(); it != tlsStack.rend(); ++it) {
        if (it->owned) {
            // base() of the next reverse iterator is the forward iterator to this same element.
            tlsStack.erase(std::next(it).base());
            return;
        }
    }
}

UIGraphicsImageRenderer::UIGraphicsImageRenderer(CGSize size, UIGraphicsImageRendererFormat format)
    : size_(size), format_(format) {}

UIImagePtr UIGraphicsImageRenderer::imageWithActions(
    const std::function<void(UIGraphicsImageRendererContext&)>& actions) const {
    double scale = effectiveScale(format_.scale);
    CGContext context(size_, scale, format_.opaque);
    {
        // Popped however the actions leave (an exception too): the stack must not keep the
        // address of this context once it is gone.
        UIGraphicsPushContext(&context);
        // Removes the entry by searching for its address rather than popping the top, so pushes
        // and pops the actions leave unbalanced do not remove the wrong entry.
        struct Pop {
            const CGContext* pushed;
            ~Pop() {
                auto it = std::find_if(tlsStack.rbegin(), tlsStack.rend(),
                                       [this](const Entry& e) { return e.context == pushed; });
                if (it != tlsStack.rend()) tlsStack.erase(std::next(it).base());
            }
        } pop{&context};
        UIGraphicsImageRendererContext rendererContext(context);
        if (actions) actions(rendererContext);
    }
    // The image is taken after the context is off the stack but still alive, at the scale it was
    // drawn with.
    auto image = context.makeImage();
    return image ? UIImage::imageWithCGImage(image, scale, UIImageOrientationUp) : nullptr;
}

std::vector<uint8_t> UIGraphicsImageRenderer::PNGDataWithActions(
    const std::function<void(UIGraphicsImageRendererContext&)>& actions) const {
    return UIImagePNGRepresentation(imageWithActions(actions));
}
