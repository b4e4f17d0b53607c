#pragma once
// The store's product sheet: a view controller that loads a product by its
// parameters ("id": the store item identifier) and shows a Done button; the
// button tells the delegate `productViewControllerDidFinish`. This platform
// has no store: the sheet names the product it was asked for (its identifier
// on a line of its own) and keeps the loaded parameters for tests and the host.
//
// Main thread. The delegate is not held.

#include <platform_uikit/UIButton.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UIViewController.h>

#include <platform_runtime/NSError.h>

#include <functional>
#include <memory>
#include <string>

class SKStoreProductViewController;

inline constexpr char SKStoreProductParameterITunesItemIdentifier[] = "id";

class SKStoreProductViewControllerDelegate {
public:
    virtual ~SKStoreProductViewControllerDelegate() = default;
    virtual void productViewControllerDidFinish(SKStoreProductViewController&) {}
};

class SKStoreProductViewController : public UIViewController {
    NS_CLASS(SKStoreProductViewController, UIViewController)
public:
    std::shared_ptr<SKStoreProductViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SKStoreProductViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Keeps the parameters; the completion (when given) runs on the main queue with success.
    void loadProductWithParameters(const Value& parameters, std::function<void(bool, NSErrorPtr)> completion);
    const Value& parameters() const { return parameters_; }
    // The Done button (made with the view).
    const std::shared_ptr<UIButton>& doneButton();
    // What the sheet says of its product: "Store product" and, on the next line, "id " and
    // the identifier it was loaded with ("no product id given" before a load, or for
    // parameters without one).
    std::string productText() const;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    std::weak_ptr<SKStoreProductViewControllerDelegate> delegate_;
    Value parameters_;
    std::shared_ptr<UIButton> done_;
    std::shared_ptr<UILabel> product_;
};
