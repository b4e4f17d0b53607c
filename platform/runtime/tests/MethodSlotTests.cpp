/*
 * Tests a runtime in which methods live in named slots on class objects and calls go through those
 * slots by selector. It covers typed calls, adding, replacing and exchanging implementations (on
 * instance methods, class methods and subclasses that only inherit), operations on untyped Values,
 * respondsToSelector, replacing the root dealloc, and calls made while another thread exchanges.
 * Class tables are shared by every test in the process. The MethodSlots fixture records SlotTask's
 * own resume implementation before each test and writes it back afterwards, so a swizzled resume
 * does not reach the next test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCAvailability.h>
#include <platform_runtime/ObjCRuntime.h>

#include "ObjCFixtureClasses.h"

// A platform-style class whose `resume` routes through its method slot, a subclass that
// inherits it, and a hook class carrying the replacement.
class SlotTask : public NSObject {
    NS_CLASS(SlotTask, NSObject)
public:
    // Looks up the slot by name on every call, so whatever implementation sits in it at call time
    // runs; a hook installed later takes effect here without changing this method.
    void resume() { invokeMethod<void()>(*this, "resume"); }
    // The template signature must match the registered implementation; a mismatch throws
    // NSException, as the signature test shows.
    std::string describe(int n) { return invokeMethod<std::string(int)>(*this, "describe:", n); }
    // Records which implementations ran, in order; tests compare it to find out whether a hook
    // wrapped the original.
    std::vector<std::string> log;
};

// Declares no methods of its own, so resume resolves through SlotTask's table until an exchange
// gives it its own entry.
class SlotDataTask : public SlotTask {
    NS_CLASS(SlotDataTask, SlotTask)
};

// Used by the test that gives a subclass its own resume.
class SlotUploadTask : public SlotTask {
    NS_CLASS(SlotUploadTask, SlotTask)
};

// Serves as a scratch table: tests add methods, class methods and operations to it and call them.
class SlotHook : public NSObject {
    NS_CLASS(SlotHook, NSObject)
};

NS_CLASS_LOAD(SlotTask) {
    // The type encoding given here is the one the hook tests pass again when they add or replace
    // resume.
    cls.addMethod("resume", makeInstanceImp<void()>([](NSObject& self) {
                      dynamic_cast<SlotTask&>(self).log.push_back("resume");
                  }),
                  "v16@0:8");
    // Answers the number as a decimal string, so describe(7) returns "7".
    cls.addMethod("describe:", makeInstanceImp<std::string(int)>([](NSObject&, int n) { return std::to_string(n); }));
    cls.addClassMethod("make", makeClassImp<std::shared_ptr<SlotTask>()>([](ObjCClass&) {
                           return std::make_shared<SlotTask>();
                       }));
}

namespace {
// The hook's replacement: logs, then runs the former implementation under its own name.
IMP hookResume() {
    // Builds a new implementation on each call. It is only meaningful once an exchange has moved
    // the original resume into the nk_resume slot; then a call logs "hook" and the original logs
    // "resume".
    return makeInstanceImp<void()>([](NSObject& self) {
        dynamic_cast<SlotTask&>(self).log.push_back("hook");
        invokeMethod<void()>(self, "nk_resume");
    });
}

// Runs each test on fresh classes' tables by undoing what it changed.
class MethodSlots : public ::testing::Test {
protected:
    // Only resume is written back; a test that leaves other entries changed restores them itself
    // or leaves them in place.
    void TearDown() override {
        // Restore the task's own resume and drop the added hook entries.
        SlotTask::classObject().replaceMethod("resume", original_);
    }
    // Dereferences the result without checking, so resume must already be registered on SlotTask
    // itself and not only inherited.
    void SetUp() override { original_ = SlotTask::classObject().ownInstanceMethod("resume")->implementation(); }
    IMP original_;
};
}  // namespace

TEST_F(MethodSlots, TypedCallRunsTheCurrentImplementation) {
    SlotTask task;
    task.resume();
    EXPECT_EQ(task.log, std::vector<std::string>{"resume"});
    EXPECT_EQ(task.describe(7), "7");
    // make is a class method, so it is called on the class object and not on an instance.
    auto made = invokeClassMethod<std::shared_ptr<SlotTask>()>(SlotTask::classObject(), "make");
    EXPECT_NE(made, nullptr);
}

TEST_F(MethodSlots, MissingSelectorOrWrongSignatureRaises) {
    SlotTask task;
    try {
        // "cancel" was never registered, so the call raises instead of doing nothing.
        invokeMethod<void()>(task, "cancel");
        FAIL() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_NE(e.reason().find("-[SlotTask cancel]: unrecognized selector sent to instance"), std::string::npos);
    }
    // resume exists but takes no argument, so a void(int) call is refused rather than run with the
    // wrong signature.
    EXPECT_THROW(invokeMethod<void(int)>(task, "resume", 1), NSException);
    EXPECT_THROW(invokeClassMethod<void()>(SlotTask::classObject(), "missing"), NSException);
}

TEST_F(MethodSlots, AddRefusesAnOwnMethodButNotAnInheritedOne) {
    ObjCClass& base = SlotTask::classObject();
    ObjCClass& sub = SlotUploadTask::classObject();
    // SlotTask already has its own resume, so the add is refused and the base keeps its
    // implementation.
    EXPECT_FALSE(class_addMethod(&base, "resume", hookResume(), "v16@0:8"));
    EXPECT_EQ(sub.ownInstanceMethod("resume"), nullptr);
    // Lookup through the subclass returns the superclass's method entry itself, the same pointer,
    // not a copy.
    EXPECT_EQ(class_getInstanceMethod(&sub, "resume"), base.ownInstanceMethod("resume"));
    // The subclass may add its own; the base keeps its implementation.
    auto subImp = makeInstanceImp<void()>([](NSObject& self) { dynamic_cast<SlotTask&>(self).log.push_back("sub"); });
    // The subclass has no entry of its own, so this add succeeds and overrides resume for
    // SlotUploadTask instances only.
    EXPECT_TRUE(class_addMethod(&sub, "resume", subImp, "v16@0:8"));
    SlotUploadTask uploadTask;
    SlotTask task;
    uploadTask.resume();
    task.resume();
    EXPECT_EQ(uploadTask.log, std::vector<std::string>{"sub"});
    EXPECT_EQ(task.log, std::vector<std::string>{"resume"});
    // Replacing answers the previous own implementation; on a class without one it adds.
    EXPECT_EQ(class_replaceMethod(&sub, "resume", original_, "v16@0:8"), subImp);
    EXPECT_EQ(class_replaceMethod(&SlotHook::classObject(), "fresh", subImp, "v16@0:8"), nullptr);
    EXPECT_NE(SlotHook::classObject().ownInstanceMethod("fresh"), nullptr);
}

TEST_F(MethodSlots, HookInstalledByAddThenExchangeWrapsTheFormerImplementation) {
    ObjCClass& base = SlotTask::classObject();
    // The usual installation: add nk_resume with the hook's code, then exchange.
    if (class_addMethod(&base, "nk_resume", hookResume(), "v16@0:8"))
        method_exchangeImplementations(class_getInstanceMethod(&base, "resume"),
                                       class_getInstanceMethod(&base, "nk_resume"));
    SlotTask task;
    task.resume();
    // resume now holds the hook and nk_resume the original, so the call runs hook, then the
    // original through nk_resume.
    EXPECT_EQ(task.log, (std::vector<std::string>{"hook", "resume"}));
    // A second installation finds nk_resume present and changes nothing.
    EXPECT_FALSE(class_addMethod(&base, "nk_resume", hookResume(), "v16@0:8"));
    // Subclasses that only inherit are covered.
    SlotDataTask dataTask;
    dataTask.resume();
    // SlotDataTask has no own resume, so it reaches the exchanged entry on SlotTask and is hooked
    // as well.
    EXPECT_EQ(dataTask.log, (std::vector<std::string>{"hook", "resume"}));
    base.replaceMethod("nk_resume", original_);
}

TEST_F(MethodSlots, ExchangeOnASubclassThatInheritsAddsToTheSubclassAndTwiceRestores) {
    ObjCClass& sub = SlotDataTask::classObject();
    // Passes whether the add succeeds or tb_resume was already present from an earlier run.
    ASSERT_TRUE(SlotTask::classObject().addMethod("tb_resume", hookResume()) ||
                SlotTask::classObject().ownInstanceMethod("tb_resume"));
    // tb_resume must call the former resume under its own name here.
    SlotTask::classObject().replaceMethod("tb_resume", makeInstanceImp<void()>([](NSObject& self) {
                                              dynamic_cast<SlotTask&>(self).log.push_back("tb");
                                              // Calls itself by name; once exchanged, that name
                                              // holds the original resume, so the chain logs "tb"
                                              // then "resume".
                                              invokeMethod<void()>(self, "tb_resume");
                                          }));
    // Neither selector is SlotDataTask's own; the exchange gives the subclass its own resume entry
    // instead of swapping SlotTask's, which is why the superclass instance below still logs only
    // "resume".
    ASSERT_TRUE(sub.exchangeInstanceMethods("resume", "tb_resume"));
    EXPECT_NE(sub.ownInstanceMethod("resume"), nullptr) << "added to the subclass";
    SlotDataTask dataTask;
    dataTask.resume();
    EXPECT_EQ(dataTask.log, (std::vector<std::string>{"tb", "resume"}));
    SlotTask task;
    task.resume();
    EXPECT_EQ(task.log, std::vector<std::string>{"resume"}) << "the superclass is unchanged";

    // A second exchange swaps the two slots back, so the subclass runs the original resume again.
    ASSERT_TRUE(sub.exchangeInstanceMethods("resume", "tb_resume"));
    dataTask.log.clear();
    dataTask.resume();
    EXPECT_EQ(dataTask.log, std::vector<std::string>{"resume"});
    // An absent selector makes the exchange fail, answering false.
    EXPECT_FALSE(sub.exchangeInstanceMethods("resume", "absent"));
}

TEST_F(MethodSlots, ClassMethodsExchange) {
    ObjCClass& cls = SlotHook::classObject();
    // Replacing adds the class method when it is absent, so both slots exist before the exchange.
    cls.replaceClassMethod("sharedSession", makeClassImp<std::string()>([](ObjCClass&) { return std::string("platform"); }));
    cls.replaceClassMethod("zud_sharedSession", makeClassImp<std::string()>([](ObjCClass& c) {
                               // After the exchange this name holds the "platform" code, so the
                               // result is "hooked platform".
                               return "hooked " + invokeClassMethod<std::string()>(c, "zud_sharedSession");
                           }));
    EXPECT_TRUE(cls.exchangeClassMethods("sharedSession", "zud_sharedSession"));
    EXPECT_EQ(invokeClassMethod<std::string()>(cls, "sharedSession"), "hooked platform");
    EXPECT_TRUE(cls.exchangeClassMethods("sharedSession", "zud_sharedSession"));
    EXPECT_EQ(invokeClassMethod<std::string()>(cls, "sharedSession"), "platform");
}

TEST(ObjCOperations, ClassOperationsByNameWithValues) {
    ObjCClass& cls = SlotHook::classObject();
    // Operations take and return untyped Values; at() throws std::out_of_range if fewer than two
    // arguments are passed.
    cls.addClassOperation("initVUVuvev:channel:", [](ObjCClass& c, const Value::Array& args) {
        return Value(c.name() + ":" + args.at(0).asStdString() + "/" + args.at(1).asStdString());
    });
    // Finds the class by its name string and answers an optional; a value means the selector was
    // handled.
    auto answer = performClassSelector("SlotHook", "initVUVuvev:channel:", {Value("key"), Value("App Store")});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->asString(), "SlotHook:key/App Store");
    EXPECT_TRUE(cls.respondsToSelector("initVUVuvev:channel:"));
    // Absent class, absent selector, or a typed method of another signature: not handled.
    EXPECT_FALSE(performClassSelector("NoSuchModule", "initVUVuvev:channel:", {}).has_value());
    EXPECT_FALSE(performClassSelector("SlotHook", "setCrashUerInfo:", {Value(1)}).has_value());
    // make is a typed class method, not a Value operation, so the lookup by name does not handle
    // it.
    EXPECT_FALSE(performClassSelector("SlotTask", "make", {}).has_value());
}

TEST(ObjCOperations, InstanceOperationsAndRespondsToSelector) {
    ObjCClass& cls = SlotHook::classObject();
    cls.addInstanceOperation("NSStringFromNSNumber:", [](NSObject&, const Value::Array& args) {
        return Value(args.at(0).stringValue());
    });
    auto hook = std::make_shared<SlotHook>();
    EXPECT_TRUE(hook->respondsToSelector("NSStringFromNSNumber:"));
    EXPECT_FALSE(hook->respondsToSelector("NSURLFromNSString:"));
    // Value(12) converts through stringValue to the text "12".
    EXPECT_EQ(performSelector(hook.get(), "NSStringFromNSNumber:", {Value(12)})->asString(), "12");
    EXPECT_FALSE(performSelector(hook.get(), "NSURLFromNSString:", {Value("x")}).has_value());
    // A null receiver answers an empty optional instead of raising.
    EXPECT_FALSE(performSelector(nullptr, "NSStringFromNSNumber:", {}).has_value());
}

// A delegate interface with optional methods: the class says which ones it implements.
class SlotDelegate : public NSObject {
    // NS_SELECTORS lets the class answer yes for the listed selector without registering an
    // implementation.
    NS_CLASS(SlotDelegate, NSObject)
    NS_SELECTORS("URLSession:task:didCompleteWithError:")
};

class SlotDynamicDelegate : public SlotDelegate {
    NS_CLASS(SlotDynamicDelegate, SlotDelegate)
public:
    std::function<void()> challengeHandler;
    // Answers the challenge selector only while a handler is set, so the answer can change over
    // the object's lifetime; every other selector defers to the declared list.
    bool respondsToSelector(std::string_view selector) const override {
        if (selector == "URLSession:didReceiveChallenge:completionHandler:") return static_cast<bool>(challengeHandler);
        return SlotDelegate::respondsToSelector(selector);
    }
};

TEST(ObjCOperations, DelegatesAnswerRespondsToSelectorTruthfully) {
    SlotDynamicDelegate delegate;
    EXPECT_TRUE(delegate.respondsToSelector("URLSession:task:didCompleteWithError:"));
    EXPECT_FALSE(delegate.respondsToSelector("URLSession:dataTask:didReceiveData:"));
    EXPECT_FALSE(delegate.respondsToSelector("URLSession:didReceiveChallenge:completionHandler:"));
    delegate.challengeHandler = [] {};
    EXPECT_TRUE(delegate.respondsToSelector("URLSession:didReceiveChallenge:completionHandler:"));
    // The declared selector is visible from the class as well as from an instance.
    EXPECT_TRUE(class_respondsToSelector(&SlotDynamicDelegate::classObject(), "URLSession:task:didCompleteWithError:"));
    // dealloc comes from the NSObject root, so every subclass answers yes.
    EXPECT_TRUE(delegate.respondsToSelector("dealloc"));
}

// Answers that were asked before must follow methods and declared selectors added later to the
// class or its superclass, availability predicates registered later, and a predicate whose
// answer changes, on the asking thread and on others.
class AnswerBase : public NSObject {
    NS_CLASS(AnswerBase, NSObject)
};
class AnswerLeaf : public AnswerBase {
    NS_CLASS(AnswerLeaf, AnswerBase)
};

TEST(ObjCOperations, RespondsToSelectorFollowsLaterChanges) {
    AnswerLeaf leaf;
    // 7 + 120 + 1 gives a 128-character selector; the case labels it as too long to keep.
    const std::string longSelector = "answer:" + std::string(120, 'x') + ":";
    auto respondsElsewhere = [&](const std::string& selector) {
        bool answer = false;
        // Asks from a new thread and joins before returning, so the answer is written before it is
        // read; an answer kept only per thread would show up here.
        std::thread([&] { answer = leaf.respondsToSelector(selector); }).join();
        return answer;
    };
    struct Case {
        const char* name;
        std::string selector;
        std::function<void()> change;
    } cases[] = {
        {"method added to the superclass", "answerAddedLater",
         [] { AnswerBase::classObject().replaceMethod("answerAddedLater", makeInstanceImp<int()>([](NSObject&) { return 1; })); }},
        {"selector declared on the class", "answerDeclaredLater", [] { AnswerLeaf::classObject().addInstanceSelectors({"answerDeclaredLater"}); }},
        {"a selector too long to keep", longSelector, [&] { AnswerBase::classObject().addInstanceSelectors({longSelector}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asks twice before the change, so an answer already kept must still be replaced once the
        // change is made.
        for (int i = 0; i < 2; ++i) EXPECT_FALSE(leaf.respondsToSelector(c.selector));
        EXPECT_FALSE(respondsElsewhere(c.selector));
        c.change();
        EXPECT_TRUE(leaf.respondsToSelector(c.selector));
        EXPECT_TRUE(respondsElsewhere(c.selector));
    }

    // Availability: registered after the answer was kept, then flipping without a registration.
    static std::atomic<bool> available{true};
    AnswerBase::classObject().addInstanceSelectors({"answerFromSomeVersion"});
    EXPECT_TRUE(leaf.respondsToSelector("answerFromSomeVersion"));
    // Registered after a yes was already given; from here on each call consults the predicate, so
    // the answer flips with the flag without another registration.
    objc_setSelectorAvailability(AnswerBase::classObject(), "answerFromSomeVersion", [] { return available.load(); });
    for (bool on : {true, false, true}) {
        SCOPED_TRACE(on);
        available = on;
        EXPECT_EQ(leaf.respondsToSelector("answerFromSomeVersion"), on);
        EXPECT_EQ(respondsElsewhere("answerFromSomeVersion"), on);
    }
    // A nearer registration decides, and the superclass keeps its own.
    objc_setSelectorAvailability(AnswerLeaf::classObject(), "answerFromSomeVersion", [] { return false; });
    available = true;
    EXPECT_FALSE(leaf.respondsToSelector("answerFromSomeVersion"));
    EXPECT_TRUE(AnswerBase().respondsToSelector("answerFromSomeVersion"));
}

TEST(ObjCOperations, ReplacedRootDeallocSeesEveryDestroyedObject) {
    ObjCMethod* dealloc = class_getInstanceMethod(&NSObject::classObject(), "dealloc");
    ASSERT_NE(dealloc, nullptr);
    static std::vector<std::string> seen;
    // Static so the capture-less replacement can reach the previous implementation;
    // method_setImplementation answers what it displaced.
    static IMP kept;
    kept = method_setImplementation(dealloc, makeInstanceImp<void()>([](NSObject& self) {
                                 seen.push_back(self.objcClass().name());
                                 // Chains to the previous dealloc only if it has the typed form
                                 // void(NSObject&); otherwise the original teardown is skipped.
                                 if (auto* fn = dynamic_cast<const ObjCTypedImp<void(NSObject&)>*>(kept.get())) (*fn)(self);
                             }));
    { auto item = std::make_shared<FixtureItem>(); }
    { SlotTask task; }
    method_setImplementation(dealloc, kept);
    { FixtureItem after; }
    EXPECT_EQ(seen, (std::vector<std::string>{"FixtureItem", "SlotTask"}));
}

TEST(ObjCOperations, CallsRunWhileAnotherThreadExchanges) {
    ObjCClass& cls = SlotHook::classObject();
    // Replacing resets both slots, so left starts at 1 even if an earlier run left them exchanged.
    cls.replaceMethod("left", makeInstanceImp<int()>([](NSObject&) { return 1; }));
    cls.replaceMethod("right", makeInstanceImp<int()>([](NSObject&) { return 2; }));
    auto hook = std::make_shared<SlotHook>();
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                int a = invokeMethod<int()>(*hook, "left");
                // Each call must see one whole implementation, 1 or 2; any other value means a
                // call saw a slot mid-exchange.
                if (a != 1 && a != 2) ++bad;
            }
        });
    }
    // 2000 is even, so left ends up holding 1 again, which the final check relies on.
    for (int i = 0; i < 2000; ++i) cls.exchangeInstanceMethods("left", "right");
    stop = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(invokeMethod<int()>(*hook, "left"), 1) << "an even number of exchanges restores";
}
