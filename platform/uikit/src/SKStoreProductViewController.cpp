#include <platform_uikit/SKStoreProductViewController.h>

#include <platform_dispatch/Dispatch.h>
#include <platform_uikit/UIColor.h>

#include <algorithm>
#include <cmath>

namespace {
// The product's text sits below the Done button, across the sheet less a margin on each side.
constexpr double kProductMargin = 16;
constexpr double kProductTop = 100;
}  // namespace

void SKStoreProductViewController::loadProductWithParameters(const Value& parameters,
                                                             std::function<void(bool, NSErrorPtr)> completion) {
    parameters_ = parameters;
    if (product_) {
        product_->setText(productText());
        viewIfLoaded()->setNeedsLayout();
    }
    if (completion) dispatch_async(dispatch_get_main_queue(), [completion] { completion(true, nullptr); });
}

std::string SKStoreProductViewController::productText() const {
    const Value& id = parameters_.objectForKey(SKStoreProductParameterITunesItemIdentifier);
    std::string shown = id.isString() || id.isNumber() ? id.stringValue() : std::string();
    // One line of its own: a line break in a given identifier would read as more lines of the sheet.
    std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return "Store product\n" + (shown.empty() ? std::string("no product id given") : "id " + shown);
}

const std::shared_ptr<UIButton>& SKStoreProductViewController::doneButton() {
    if (!done_) {
        // A system button: its title takes the tint, which reads on the sheet in either appearance.
        done_ = UIButton::buttonWithType(UIButtonTypeSystem);
        done_->setFrame(CGRectMake(16, 44, 80, 44));
        done_->setTitle("Done", UIControlStateNormal);
        std::weak_ptr<SKStoreProductViewController> weak =
            std::static_pointer_cast<SKStoreProductViewController>(shared_from_this());
        done_->addTarget(
            nullptr, "done:",
            [weak](UIControl&, UIEvent*) {
                auto self = weak.lock();
                if (!self) return;
                if (auto delegate = self->delegate()) delegate->productViewControllerDidFinish(*self);
            },
            UIControlEventTouchUpInside);
    }
    return done_;
}

void SKStoreProductViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::systemBackgroundColor());
    view()->addSubview(doneButton());
    product_ = std::make_shared<UILabel>();
    product_->setNumberOfLines(0);
    product_->setText(productText());
    view()->addSubview(product_);
}

void SKStoreProductViewController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    if (!product_) return;
    const double width = std::max(0.0, view()->bounds().size.width - 2 * kProductMargin);
    const double height = std::ceil(product_->sizeThatFits(CGSizeMake(width, 0)).height);
    product_->setFrame(CGRectMake(kProductMargin, kProductTop, width, height));
}
