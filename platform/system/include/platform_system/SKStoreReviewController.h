#pragma once
// The in-app review request: each request is counted, recorded (the time it
// was asked, in the sandbox's System/review-requests.jsonl) and shown by the
// review prompt the screen layer installs (uikit does, at load); without one
// it is only counted and recorded. The class exists from system 10.3 on;
// below, NSClassFromString("SKStoreReviewController") finds nothing.
//
// Any thread; the prompt is shown on the main queue.

#include <platform_runtime/ObjCDeclare.h>

#include <cstdint>
#include <functional>

class SKStoreReviewController : public NSObject {
    NS_CLASS(SKStoreReviewController, NSObject)
public:
    static void requestReview();
    // Requests made in this process since the last reset.
    static uint64_t requestCount();
    static void resetRequestCountForTesting();
    // Whether the class exists on the system version the process reports.
    static bool isAvailable();

    static constexpr const char* kRecordsFile = "review-requests.jsonl";
    // What shows a request, called on the main queue; nullptr removes it.
    static void setPromptPresenter(std::function<void()> presenter);
};
