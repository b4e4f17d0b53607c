/*
 * Tests the image-loading helpers for UIImageView and UIButton. They use a shared
 * NKImageDownloader, answer from its cache when they can, and otherwise start a download whose
 * receipt is stored on the view, per control state and slot on a button, until the image is
 * applied. SetUp installs one downloader for both kinds of view, built over an ephemeral session
 * manager with an image serializer and a RacingCache. With that cache a test can make the view's
 * lookup miss while the downloader's hits. Held server routes keep a download open, so a second
 * request meets the first still in flight.
 */
#include <networking_uikit/UIImageViewNetworking.h>

#include <gtest/gtest.h>

#include <atomic>

#include <networking/NKImageResponseSerializer.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_net/NSURLError.h>

#include "ImageServer.h"

namespace {

// Spins the main run loop for up to 10 seconds and returns false on timeout, so callers can stop
// on ASSERT.
bool waitForView(const std::function<bool()>& condition) { return spinMainRunLoopUntil(condition, 10); }

// Misses its first lookups, then answers as the real cache: the view's own lookup misses while
// the downloader's, made right after, hits (as when an insertion lands between the two).
class RacingCache : public NKAutoPurgingImageCache {
public:
    // Built with the default capacity and purge target, so apart from its misses it behaves as the
    // plain cache.
    RacingCache() : NKAutoPurgingImageCache(kDefaultMemoryCapacity, kDefaultPreferredMemoryUsageAfterPurge) {}
    // Each lookup made while misses is above zero uses one miss and returns nullptr; with misses =
    // 1, the first lookup misses and the next one reaches the real cache.
    UIImagePtr imageforRequest(const NSURLRequestPtr& request, const std::string* extra) override {
        if (misses > 0) {
            --misses;
            return nullptr;
        }
        return NKAutoPurgingImageCache::imageforRequest(request, extra);
    }
    int misses = 0;
};

// Counts the calls of each callback and keeps the last image or error; the lambdas capture this,
// so a Calls must outlive every download it was handed to.
struct Calls {
    int successes = 0, failures = 0;
    UIImagePtr image;
    NSErrorPtr error;
    NKImageDownloadSuccess success() {
        return [this](const NSURLRequestPtr&, const NSHTTPURLResponsePtr&, const UIImagePtr& im) {
            ++successes;
            image = im;
        };
    }
    NKImageDownloadFailure failure() {
        return [this](const NSURLRequestPtr&, const NSHTTPURLResponsePtr&, const NSErrorPtr& e) {
            ++failures;
            error = e;
        };
    }
};

class ImageViewLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto manager = std::make_shared<NKHTTPSessionManager>(nullptr, NSURLSessionConfiguration::ephemeralSessionConfiguration());
        manager->setResponseSerializer(NKImageResponseSerializer::serializer());
        cache = std::make_shared<RacingCache>();
        downloader = NKImageDownloader::create(manager, NKImageDownloadPrioritizationFIFO, 4, cache);
        // The view and the button helpers read the same test downloader, so RacingCache sits
        // behind both.
        UIImageViewSetSharedImageDownloader(downloader);
        UIButtonSetSharedImageDownloader(downloader);
    }
    void TearDown() override {
        // Cancels what is still loading, and resets both shared downloaders to nullptr, which
        // makes later tests fall back to the default instance.
        downloader->sessionManager()->invalidateSessionCancelingTasks(true, false);
        UIImageViewSetSharedImageDownloader(nullptr);
        UIButtonSetSharedImageDownloader(nullptr);
    }
    static NSURLRequestPtr request(const std::string& url) {
        return NSURLRequest::requestWithURL(NSURL::URLWithString(url));
    }

    nkimage::ImageServer server;
    std::shared_ptr<RacingCache> cache;
    NKImageDownloader::Ptr downloader;
    UIImagePtr placeholder = nkimage::imageOf(nkimage::solidBitmap(1, 1));
};

TEST_F(ImageViewLoadingTest, LoadsSetTheImageAndTheSameURLIsNotLoadedTwice) {
    auto view = std::make_shared<UIImageView>();
    // The held route keeps this download open, so the receipt is still active when the same URL is
    // requested again.
    setImageWithURL(view, NSURL::URLWithString(server.held("a")), placeholder);
    EXPECT_EQ(view->image(), placeholder);
    auto receipt = nk_activeImageDownloadReceipt(*view);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->task->originalRequest()->valueForHTTPHeaderField("Accept"), "image/*");
    auto other = nkimage::imageOf(nkimage::solidBitmap(2, 2));
    // The URL equals the active receipt's, so neither a new request nor the new placeholder is
    // applied.
    setImageWithURL(view, NSURL::URLWithString(server.held("a")), other);  // already loading: ignored
    EXPECT_EQ(view->image(), placeholder);
    EXPECT_EQ(nk_activeImageDownloadReceipt(*view), receipt);
    server.release("a");
    ASSERT_TRUE(waitForView([&] { return view->image() != placeholder; }));
    EXPECT_EQ(view->image()->CGImage()->width(), 8u);
    // The receipt is cleared once the image is applied.
    EXPECT_EQ(nk_activeImageDownloadReceipt(*view), nullptr);
    // The server saw one request for two calls.
    EXPECT_EQ(server.requests("/held/a"), 1);
}

TEST_F(ImageViewLoadingTest, ADifferentURLCancelsTheEarlierLoadWhoseCallbacksNeverRun) {
    auto view = std::make_shared<UIImageView>();
    Calls first, second;
    setImageWithURLRequest(view, request(server.held("old")), nullptr, first.success(), first.failure());
    auto oldReceipt = nk_activeImageDownloadReceipt(*view);
    setImageWithURLRequest(view, request(server.image("new")), nullptr, second.success(), second.failure());
    // The earlier task completes because it was cancelled when the new URL replaced it.
    ASSERT_TRUE(waitForView([&] { return second.successes == 1 && oldReceipt->task->state() == NSURLSessionTaskStateCompleted; }));
    // Waiting for completions in progress and then draining the main queue gives any late callback
    // of the cancelled load the chance to be counted before the zero is checked.
    downloader->waitForCompletionsInProgress();
    EXPECT_TRUE(nkimage::drainMainQueue());  // any late callback has arrived by now
    EXPECT_EQ(first.successes + first.failures, 0);
    EXPECT_EQ(view->image(), nullptr);  // a success callback takes the image instead of the view
}

TEST_F(ImageViewLoadingTest, ACachedImageIsAppliedAtOnceWithoutReceipt) {
    auto view = std::make_shared<UIImageView>();
    auto cached = nkimage::imageOf(nkimage::solidBitmap(3, 3));
    // The cache is keyed by the URL string, so the lookup for this URL hits.
    cache->addImage(cached, server.image("c"));
    setImageWithURL(view, NSURL::URLWithString(server.image("c")), placeholder);
    // A cache hit is applied synchronously, with no receipt and, below, no request at all.
    EXPECT_EQ(view->image(), cached);
    EXPECT_EQ(nk_activeImageDownloadReceipt(*view), nullptr);
    EXPECT_EQ(server.requests("/img/c"), 0);
}

TEST_F(ImageViewLoadingTest, ARequestWithoutURLSetsThePlaceholderAndFailsAtOnce) {
    auto view = std::make_shared<UIImageView>();
    view->setImage(nkimage::imageOf(nkimage::solidBitmap(2, 2)));
    Calls calls;
    // The view checks the URL itself: it sets the placeholder and calls the failure callback
    // synchronously, with NSURLErrorBadURL as the code.
    setImageWithURLRequest(view, std::make_shared<NSURLRequest>(nullptr), placeholder, calls.success(), calls.failure());
    EXPECT_EQ(view->image(), placeholder);
    ASSERT_EQ(calls.failures, 1);
    EXPECT_EQ(calls.error->code(), NSURLErrorBadURL);
}

// The downloader answers from its cache (its lookup saw an image the view's lookup missed):
// no receipt is held, and the answer for the view's latest download is applied all the same.
TEST_F(ImageViewLoadingTest, AnAnswerFromTheDownloadersCacheIsApplied) {
    auto view = std::make_shared<UIImageView>();
    auto cached = nkimage::imageOf(nkimage::solidBitmap(3, 3));
    cache->addImage(cached, server.image("raced"));
    // One miss: the view's lookup misses and it asks the downloader, whose own lookup then hits,
    // so no receipt is kept and the image comes later on the main queue.
    cache->misses = 1;
    setImageWithURL(view, NSURL::URLWithString(server.image("raced")), placeholder);
    EXPECT_EQ(nk_activeImageDownloadReceipt(*view), nullptr);
    EXPECT_EQ(view->image(), placeholder);
    ASSERT_TRUE(waitForView([&] { return view->image() == cached; }));
    // The image came from the cache; the server was never asked.
    EXPECT_EQ(server.requests("/img/raced"), 0);
}

TEST_F(ImageViewLoadingTest, AReleasedViewIgnoresItsCompletion) {
    auto view = std::make_shared<UIImageView>();
    // The pending download holds no strong reference to the view, so dropping the last shared
    // pointer releases it before the download ends.
    std::weak_ptr<UIImageView> weak = view;
    setImageWithURL(view, NSURL::URLWithString(server.held("gone")));
    auto task = nk_activeImageDownloadReceipt(*view)->task;
    view.reset();
    EXPECT_TRUE(weak.expired());
    server.release("gone");
    // The download still ends after its view is gone; only the task's completion is waited for.
    ASSERT_TRUE(waitForView([&] { return task->state() == NSURLSessionTaskStateCompleted; }));
}

// When shareSlot is true, the second state maps to the first state's receipt slot, so the second
// request replaces and cancels the first and the first's callbacks never run; otherwise both loads
// complete and each success runs once.
TEST_F(ImageViewLoadingTest, ButtonStatesShareSlotsAsTheyMap) {
    struct Case {
        UIControlState first, second;
        bool shareSlot;
    } cases[] = {
        {UIControlStateNormal, 3, true},
        {UIControlStateNormal, 8, true},
        {UIControlStateHighlighted, UIControlStateNormal, false},
        {UIControlStateDisabled, UIControlStateSelected, false},
        {UIControlStateSelected, UIControlStateHighlighted, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        auto button = UIButton::buttonWithType(UIButtonTypeCustom);
        // Distinct held names per case keep the server's held routes and request counts from
        // carrying over between cases.
        std::string a = "s" + std::to_string(n) + "a", b = "s" + std::to_string(n++) + "b";
        Calls first, second;
        setImageForState(button, c.first, request(server.held(a)), nullptr, first.success(), first.failure());
        auto firstReceipt = nk_imageDownloadReceiptForState(*button, c.first);
        ASSERT_TRUE(firstReceipt);
        setImageForState(button, c.second, request(server.held(b)), nullptr, second.success(), second.failure());
        if (c.shareSlot) {
            EXPECT_EQ(nk_imageDownloadReceiptForState(*button, c.first), nk_imageDownloadReceiptForState(*button, c.second));
            // In a shared slot the first task is cancelled, so it completes before its route is
            // released.
            EXPECT_TRUE(waitForView([&] { return firstReceipt->task->state() == NSURLSessionTaskStateCompleted; }));
        } else {
            EXPECT_EQ(nk_imageDownloadReceiptForState(*button, c.first), firstReceipt);
        }
        server.release(a);
        server.release(b);
        ASSERT_TRUE(waitForView([&] { return second.successes == 1 && (c.shareSlot || first.successes == 1); }));
        downloader->waitForCompletionsInProgress();
        EXPECT_TRUE(nkimage::drainMainQueue());
        // Drained first, as above, so a late callback of the cancelled load would be counted here.
        EXPECT_EQ(first.successes + first.failures, c.shareSlot ? 0 : 1);
    }
}

// The image and background-image receipts are kept apart, so loads for the same state run side by
// side; only the background load was given the placeholder.
TEST_F(ImageViewLoadingTest, ButtonImageAndBackgroundSlotsNeverInterfere) {
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    setImageForState(button, UIControlStateNormal, NSURL::URLWithString(server.image("fg")));
    setBackgroundImageForState(button, UIControlStateNormal, NSURL::URLWithString(server.image("bg")), placeholder);
    EXPECT_TRUE(nk_imageDownloadReceiptForState(*button, UIControlStateNormal));
    EXPECT_TRUE(nk_backgroundImageDownloadReceiptForState(*button, UIControlStateNormal));
    EXPECT_EQ(button->backgroundImageForState(UIControlStateNormal), placeholder);
    ASSERT_TRUE(waitForView([&] {
        auto fg = button->imageForState(UIControlStateNormal), bg = button->backgroundImageForState(UIControlStateNormal);
        return fg && bg && bg != placeholder;
    }));
    // Each slot got its own image from its own request.
    EXPECT_NE(button->imageForState(UIControlStateNormal), button->backgroundImageForState(UIControlStateNormal));
    EXPECT_EQ(server.requests("/img/fg"), 1);
    EXPECT_EQ(server.requests("/img/bg"), 1);
}

// A button does not check the URL itself: the downloader's -1000 reaches the failure callback.
TEST_F(ImageViewLoadingTest, AButtonRequestWithoutURLFailsThroughTheDownloader) {
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    Calls calls;
    setImageForState(button, UIControlStateNormal, std::make_shared<NSURLRequest>(nullptr), placeholder,
                     calls.success(), calls.failure());
    // Unlike the image view, the button reports nothing synchronously; the failure arrives later
    // from the downloader.
    EXPECT_EQ(calls.failures, 0);
    ASSERT_TRUE(waitForView([&] { return calls.failures == 1; }));
    EXPECT_EQ(calls.error->code(), NSURLErrorBadURL);
}

// With nothing set, both getters return the default instance; setting the image view's downloader
// leaves the button's as it was, and setting nullptr restores the default.
TEST(ImageViewSharedDownloader, WithoutASettingBothShareTheDefaultInstance) {
    EXPECT_EQ(UIImageViewSharedImageDownloader(), NKImageDownloader::defaultInstance());
    EXPECT_EQ(UIButtonSharedImageDownloader(), NKImageDownloader::defaultInstance());
    auto own = NKImageDownloader::create(NSURLSessionConfiguration::ephemeralSessionConfiguration());
    UIImageViewSetSharedImageDownloader(own);
    EXPECT_EQ(UIImageViewSharedImageDownloader(), own);
    EXPECT_EQ(UIButtonSharedImageDownloader(), NKImageDownloader::defaultInstance());
    UIImageViewSetSharedImageDownloader(nullptr);
    // Waited for: an invalidation still on its way at exit leaves the manager and its session
    // holding each other.
    auto invalid = std::make_shared<std::atomic<bool>>(false);
    // Registered before the invalidation, so the flag records when the session has actually become
    // invalid.
    own->sessionManager()->setSessionDidBecomeInvalidBlock(
        [invalid](const NSURLSessionPtr&, const NSErrorPtr&) { *invalid = true; });
    own->sessionManager()->invalidateSessionCancelingTasks(true, false);
    EXPECT_TRUE(waitForView([&] { return invalid->load(); }));
}

}  // namespace
