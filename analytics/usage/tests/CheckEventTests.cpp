// Integration-test ("check") events: checked on the work queue, spaced more than 500 ms
// apart, and sent statelessly (type "v") to the collection sink.

#include <algorithm>

#include <analytics_usage/ZVComDebugEvent.h>
#include <platform_dispatch/ManualClock.h>

#include "FacadeTestSupport.h"
#include "SinkSupport.h"

using namespace zvtest;

namespace {

constexpr char kCheckPath[] = "/check/events";

// The ids of the check events the sink received at the check path, in order of arrival.
std::vector<std::string> checkIdsReceived() {
    std::vector<std::string> ids;
    for (const auto& r : sinks().primary.requests()) {
        if (r.path != kCheckPath) continue;
        const auto received = zvsink::decodeEnvelope(r.body, ZVUtils::idfv() + ZVUtils::sharedUDIDString());
        EXPECT_TRUE(received.ok());
        for (const auto& id : eventIdsOf(zvsink::parseJSON(received.json))) ids.push_back(id);
    }
    return ids;
}

void check(const std::string& id, const Value& attributes = Value()) {
    ZVComDebugEvent::onDebugEvent(Value(id), attributes, Value(), Value(kCheckPath));
    drainWorkQueue();
}

}  // namespace

TEST(CheckEvents, SpacedMoreThan500MillisecondsReachTheSink) {
    sinks();
    sinks().primary.setDefaultAnswer(accepted());
    ensureSession();
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    ZVConfigureCache::sharedInstance()->setENetStatus(1);

    ManualClock::Scope clock;
    ManualClock::advance(1);
    check("first");
    ManualClock::advance(0.5);
    check("within_500_ms");
    ManualClock::advance(0.501);
    check("after_501_ms", Value::dict({{"k", "v"}}));
    // A steady stream 400 ms apart: the dropped ones still move the time, so none goes.
    for (int i = 0; i < 4; ++i) {
        ManualClock::advance(0.4);
        check("stream_" + std::to_string(i));
    }
    // Invalid ones are dropped before the time is read: the next valid one 501 ms after the
    // last stream event still goes.
    ManualClock::advance(0.3);
    check("_$!deep_link");
    check("bad_attributes", Value::dict({{"id", "reserved"}}));
    ManualClock::advance(0.201);
    check("last");

    const std::vector<std::string> expected{"first", "after_501_ms", "last"};
    ASSERT_TRUE(settle([&] { return checkIdsReceived().size() >= expected.size(); }, 60)) << checkIdsReceived().size();
    auto ids = checkIdsReceived();
    std::sort(ids.begin(), ids.end());
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ids, sorted);
}

TEST(CheckEvents, NothingGivenPostsNothing) {
    ensureSession();
    const uint64_t before = ZVComDebugEvent::sharedInstance()->ts();
    ZVComDebugEvent::onDebugEvent(Value(""), Value::mutableDictionary(), Value::mutableDictionary(), Value(" "));
    drainWorkQueue();
    EXPECT_EQ(ZVComDebugEvent::sharedInstance()->ts(), before);
}
