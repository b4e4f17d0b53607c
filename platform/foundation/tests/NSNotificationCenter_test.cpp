/*
 * Tests NSNotificationCenter for observers registered either as blocks, through addObserverForName
 * returning a token, or as a target and member function, through addObserver. It checks how they
 * are matched by name and sender, delivered and removed. The fixture gives each test its own
 * centre and two sender objects. Tests cover delivery on the posting thread or on a given
 * operation queue, weak holding of targets and senders, and list changes made from inside a
 * callback. They also cover hasObserversForName across every way a registration comes and goes,
 * and posts racing registrations on four threads.
 */
#include <platform_foundation/NSNotificationCenter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <platform_dispatch/NSOperationQueue.h>

namespace {

// Records each notification name in the order heard, so tests can compare the whole sequence.
class Listener : public NSObject {
public:
    std::vector<std::string> heard;
    void onNote(const NSNotification& n) { heard.push_back(n.name()); }
};

struct NotificationCenter : ::testing::Test {
    NSNotificationCenter center;
    std::shared_ptr<NSObject> senderA = std::make_shared<NSObject>();
    std::shared_ptr<NSObject> senderB = std::make_shared<NSObject>();
};

TEST_F(NotificationCenter, FiltersByNameAndSender) {
    struct Case {
        const char* label;
        NSNotificationNameFilter name;
        Value object;
        int expected;  // of the six posts below
    };
    // The six posts are A from senderA, senderB and no sender, then B from senderA, the string
    // "config" and senderB. So a nullptr name with any sender matches 6 and name A matches 3.
    // Sender A matches 2, one A and one B. The "config" sender matches only the post made with an
    // equal string value.
    const std::vector<Case> cases = {
        {"any name, any sender", nullptr, Value(), 6},
        {"name A, any sender", "A", Value(), 3},
        {"name B, any sender", "B", Value(), 3},
        {"any name, sender A", nullptr, Value(senderA), 2},
        {"name A, sender A", "A", Value(senderA), 1},
        {"name B, sender B", "B", Value(senderB), 1},
        {"value sender", nullptr, Value("config"), 1},
        {"unknown name", "C", Value(), 0},
    };
    for (const Case& c : cases) {
        int calls = 0;
        // Each case registers and removes its own token, so no earlier case leaves an observer
        // that would inflate the count.
        auto token = center.addObserverForName(c.name, c.object, nullptr, [&](const NSNotification&) { ++calls; });
        center.postNotificationName("A", Value(senderA));
        center.postNotificationName("A", Value(senderB));
        center.postNotificationName("A");
        center.postNotificationName("B", Value(senderA));
        center.postNotificationName("B", Value("config"));
        center.postNotificationName("B", Value(senderB));
        EXPECT_EQ(calls, c.expected) << c.label;
        center.removeObserver(token);
    }
}

TEST_F(NotificationCenter, DeliversNameObjectAndUserInfoOnThePostingThread) {
    std::thread::id seenOn;
    std::string name;
    Value object, info;
    auto token = center.addObserverForName("note", Value(), nullptr, [&](const NSNotification& n) {
        seenOn = std::this_thread::get_id();
        name = n.name();
        object = n.object();
        info = n.userInfo();
    });
    std::thread poster([&] { center.postNotificationName("note", Value(senderA), Value::dict({{"k", 1}})); });
    // The poster's id is read before join, because a joined std::thread reports a default id;
    // delivery must have happened synchronously on that thread.
    std::thread::id posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(seenOn, posterId);
    EXPECT_EQ(name, "note");
    EXPECT_EQ(object.asObject(), senderA);
    EXPECT_EQ(info.objectForKey("k"), Value(1));
}

TEST_F(NotificationCenter, TargetObserversAreWeakAndRemovable) {
    auto listener = std::make_shared<Listener>();
    // One target holds two registrations with different names. Removing with a name drops only the
    // matching one; removing without a name drops the rest.
    center.addObserver(listener, &Listener::onNote, "A", Value());
    center.addObserver(listener, &Listener::onNote, "B", Value());
    center.postNotificationName("A");
    center.postNotificationName("B");
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"A", "B"}));

    center.removeObserver(listener, "A", Value());
    center.postNotificationName("A");
    center.postNotificationName("B");
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"A", "B", "B"}));

    center.removeObserver(listener);
    center.postNotificationName("B");
    EXPECT_EQ(listener->heard.size(), 3u);

    // A dead target is skipped, never called.
    int calls = 0;
    auto shortLived = std::make_shared<NSObject>();
    // The centre holds the target only weakly. After the reset the registration is skipped, so
    // calls stays at 1.
    center.addObserver(shortLived, [&](const NSNotification&) { ++calls; }, nullptr, Value());
    center.postNotificationName("X");
    shortLived.reset();
    center.postNotificationName("X");
    EXPECT_EQ(calls, 1);
}

TEST_F(NotificationCenter, RemoveBySenderKeepsOtherRegistrations) {
    auto listener = std::make_shared<Listener>();
    center.addObserver(listener, &Listener::onNote, "A", Value(senderA));
    center.addObserver(listener, &Listener::onNote, "A", Value());
    // A nullptr name with a sender removes only registrations made for that sender, leaving the
    // any-sender one to hear the post once.
    center.removeObserver(listener, nullptr, Value(senderA));
    center.postNotificationName("A", Value(senderA));
    EXPECT_EQ(listener->heard.size(), 1u);  // only the any-sender registration is left
}

// Observers run in registration order. On the first post, "first" removes "second" before it runs
// and adds a block that this post does not call, and then "third" removes "first". On the second
// post only "third" and the added block remain, in that order.
TEST_F(NotificationCenter, ObserversChangedDuringAPostDoNotCorruptIt) {
    std::vector<std::string> log;
    std::shared_ptr<NSObject> second;
    auto first = center.addObserverForName("N", Value(), nullptr, [&](const NSNotification&) {
        log.push_back("first");
        center.removeObserver(second);  // not yet called: must not be
        center.addObserverForName("N", Value(), nullptr, [&](const NSNotification&) { log.push_back("added"); });
    });
    second = center.addObserverForName("N", Value(), nullptr, [&](const NSNotification&) { log.push_back("second"); });
    auto third = center.addObserverForName("N", Value(), nullptr, [&](const NSNotification&) {
        log.push_back("third");
        center.removeObserver(first);
    });
    center.postNotificationName("N");
    EXPECT_EQ(log, (std::vector<std::string>{"first", "third"}));
    log.clear();
    center.postNotificationName("N");
    EXPECT_EQ(log, (std::vector<std::string>{"third", "added"}));
}

// The answer follows every way a registration comes and goes; each step is applied to the
// state the earlier ones left.
TEST_F(NotificationCenter, TellsWhetherANameHasObservers) {
    auto listener = std::make_shared<Listener>();
    auto other = std::make_shared<Listener>();
    std::shared_ptr<NSObject> token, wildcard;
    struct Step {
        const char* label;
        std::function<void()> apply;
        bool a, b, c;  // expected answers for "A", "B" and "C" afterwards
    };
    // The block for every name makes all three names answer true. That is why removing the block
    // on B leaves B true until the wildcard goes too.
    const std::vector<Step> steps = {
        {"empty centre", [] {}, false, false, false},
        {"target on A from one sender", [&] { center.addObserver(listener, &Listener::onNote, "A", Value(senderA)); }, true,
         false, false},
        {"second target on A, any sender", [&] { center.addObserver(other, &Listener::onNote, "A", Value()); }, true, false, false},
        {"block on B", [&] { token = center.addObserverForName("B", Value(), nullptr, [](const NSNotification&) {}); },
         true, true, false},
        {"first target leaves A by sender", [&] { center.removeObserver(listener, nullptr, Value(senderA)); }, true, true, false},
        {"a post purges nothing alive", [&] { center.postNotificationName("A"); }, true, true, false},
        {"second target gone, purged by a post", [&] {
             other.reset();
             center.postNotificationName("B");
         },
         false, true, false},
        {"removing a target with nothing left", [&] { center.removeObserver(listener); }, false, true, false},
        {"block for every name", [&] { wildcard = center.addObserverForName(nullptr, Value(), nullptr, [](const NSNotification&) {}); },
         true, true, true},
        {"block on B removed by name", [&] { center.removeObserver(token, "B", Value()); }, true, true, true},
        {"block for every name removed", [&] { center.removeObserver(wildcard); }, false, false, false},
        {"target on B again", [&] { center.addObserver(listener, &Listener::onNote, "B", Value()); }, false, true, false},
    };
    // SCOPED_TRACE names the step, so a failure shows which state was wrong; all three names are
    // checked after every step.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.apply();
        EXPECT_EQ(center.hasObserversForName("A"), step.a);
        EXPECT_EQ(center.hasObserversForName("B"), step.b);
        EXPECT_EQ(center.hasObserversForName("C"), step.c);
    }
}

// The sender filter must not keep senderA alive. Once the fixture's only strong reference is
// reset, the weak pointer expires, and a post from a fresh object reaches no observer.
TEST_F(NotificationCenter, SenderFilterDoesNotKeepTheSenderAlive) {
    int calls = 0;
    std::weak_ptr<NSObject> weak = senderA;
    center.addObserverForName(nullptr, Value(senderA), nullptr, [&](const NSNotification&) { ++calls; });
    senderA.reset();
    EXPECT_TRUE(weak.expired());
    center.postNotificationName("A", Value(std::make_shared<NSObject>()));
    EXPECT_EQ(calls, 0);
}

TEST_F(NotificationCenter, QueueObserversRunOnTheirQueueBeforeThePostReturns) {
    auto queue = NSOperationQueue::create();
    std::atomic<bool> ran{false};
    std::shared_ptr<NSOperationQueue> current;
    center.addObserverForName("Q", Value(), queue, [&](const NSNotification&) {
        current = NSOperationQueue::currentQueue();
        ran = true;
    });
    // The block runs on the given queue, as currentQueue shows. ran is checked right after the
    // post with no waiting, so the post returns only after the block has finished.
    center.postNotificationName("Q");
    EXPECT_TRUE(ran);
    EXPECT_EQ(current, queue);
}

TEST_F(NotificationCenter, ConcurrentPostsAndRegistrationsAreSafe) {
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    // Four threads each register, post and remove 200 times. At least 800 calls are expected
    // rather than exactly 800, since a post of "C" may also reach blocks that other threads hold
    // registered at that moment.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto token = center.addObserverForName("C", Value(), nullptr, [&](const NSNotification&) { ++calls; });
                center.postNotificationName("C");
                center.removeObserver(token);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_GE(calls.load(), 800);
}

TEST(NSNotificationCenterDefault, IsOneSharedCentre) {
    // defaultCenter returns the same pointer on every call.
    EXPECT_EQ(NSNotificationCenter::defaultCenter(), NSNotificationCenter::defaultCenter());
}

}  // namespace
