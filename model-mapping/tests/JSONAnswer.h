#pragma once
// Test helper: one call with a JSON completion, waited for on the main run loop, and what
// the completion delivered. Main thread.

#include <platform_dispatch/NSThread.h>
#include <platform_runtime/NSError.h>
#include <platform_runtime/Value.h>

#include <gtest/gtest.h>

#include <memory>

#include "MMNetTestServer.h"

namespace mmnettest {

struct JSONAnswer {
    bool done = false;
    bool onMain = false;  // whether the completion ran on the main thread
    Value json;
    NSErrorPtr error;
};

// `start` gets the completion to hand to the call under test; the answer is copied out
// once the completion has run (a failed wait leaves `done` false).
template <class Start>
JSONAnswer callForJSON(Start start) {
    auto answer = std::make_shared<JSONAnswer>();
    start([answer](Value json, NSErrorPtr error) {
        answer->onMain = NSThread::isMainThread();
        answer->json = std::move(json);
        answer->error = std::move(error);
        answer->done = true;
    });
    EXPECT_TRUE(waitFor([&] { return answer->done; }));
    return *answer;
}

}  // namespace mmnettest
