#include <gtest/gtest.h>

#include "session/URLLoadingEngine.h"

#include <openssl/err.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A count raised by the engine's commands, waited for with a bound.
class Counter {
public:
    // Notifies under the lock: the waiter may destroy the counter as soon as it sees the count.
    void add() {
        std::lock_guard lock(m_);
        ++count_;
        changed_.notify_all();
    }
    bool waitFor(int count, std::chrono::milliseconds bound) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, bound, [&] { return count_ >= count; });
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    int count_ = 0;
};

// An idle loop sleeps in its poll for up to a second; the bound is half of that, so a command
// that waited for the time-out instead of a wake-up fails the round.
constexpr auto kPrompt = 500ms;

// Each round starts when the last one's commands ran, so the loop is on its way back into its
// poll (or already in it) when the next commands are posted: the moment a wake-up can be lost.
TEST(URLLoadingEngine, CommandsPostedWhileTheLoopGoesToSleepWakeIt) {
    struct Case {
        const char* name;
        int posters;  // threads posting at once in each round
        int rounds;
        int chained;  // commands each posted command posts in turn, from the loop
    };
    const Case cases[] = {
        {"one poster", 1, 300, 0},
        {"four posters at once", 4, 100, 0},
        {"commands posted from the loop itself", 1, 50, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Counter ran;  // outlives the engine, whose loop raises it
        URLLoadingEngine engine(0);
        std::function<void(int)> command = [&](int left) {
            if (left == 0) {
                ran.add();
                return;
            }
            EXPECT_TRUE(engine.onEngineThread());
            engine.post([&, left] { command(left - 1); });
        };
        int expected = 0;
        for (int round = 0; round < c.rounds; ++round) {
            std::vector<std::thread> posters;
            for (int p = 0; p < c.posters; ++p)
                posters.emplace_back([&] { engine.post([&] { command(c.chained); }); });
            for (auto& poster : posters) poster.join();
            expected += c.posters;
            if (!ran.waitFor(expected, kPrompt)) {
                ADD_FAILURE() << "round " << round << " waited for the poll's time-out";
                break;
            }
        }
    }
}

// A transfer that counts its ticks and its end, in the counters it is given.
class CountingTransfer : public EngineTransfer {
public:
    CountingTransfer(Counter* ticks, Counter* ended) : ticks_(ticks), ended_(ended) {}
    void transferDone(CURLcode) override {
        if (ended_) ended_->add();
    }
    void tick(double) override {
        if (ticks_) ticks_->add();
    }

private:
    Counter* ticks_;
    Counter* ended_;
};

// Time-outs and paced uploads hang on the ticks: they must keep coming whether the loop waits
// between turns or never gets to wait at all.
TEST(URLLoadingEngine, WatchedTransfersAreTickedWhetherTheLoopIdlesOrIsKeptBusy) {
    struct Case {
        const char* name;
        bool busy;  // a command that posts itself again keeps the loop turning without a wait
    };
    const Case cases[] = {{"idle loop", false}, {"loop kept busy by commands", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Counter ticks;
        std::atomic<bool> stopBusy{false};
        std::function<void()> spin;  // outlives the engine, whose loop runs it
        {
            URLLoadingEngine engine(0);
            spin = [&] {
                if (!stopBusy) engine.post(spin);
            };
            if (c.busy) engine.post(spin);
            auto watched = std::make_shared<CountingTransfer>(&ticks, nullptr);
            engine.post([&engine, watched] { engine.watch(watched); });
            // Ticks come every few tens of milliseconds: five within two seconds leave a wide margin.
            EXPECT_TRUE(ticks.waitFor(5, 2000ms));
            stopBusy = true;
        }
    }
}

// The scheduler's state letter of one of this process's threads ('R' running or runnable,
// 'S' asleep ...), or 0 when it cannot be read.
char threadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');  // the name before it may hold anything, spaces included
    return end == std::string::npos || end + 2 >= text.size() ? 0 : text[end + 2];
}

// After its last transfer ended the loop stays awake only briefly, for a request that may
// follow: then it is found asleep in its poll, not still busy.
TEST(URLLoadingEngine, TheLoopSleepsAgainSoonAfterItsLastTransferEnded) {
    Counter ended;
    std::atomic<pid_t> loopThread{0};
    CurlEasyPtr easy(curl_easy_init());  // outlives the engine, which may still hold it
    ASSERT_TRUE(easy);
    curl_easy_setopt(easy.get(), CURLOPT_URL, "file:///dev/null");
    URLLoadingEngine engine(0);
    auto transfer = std::make_shared<CountingTransfer>(nullptr, &ended);
    engine.post([&] {
        loopThread = gettid();
        engine.add(easy.get(), transfer);
    });
    ASSERT_TRUE(ended.waitFor(1, 5000ms));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    char state = threadState(loopThread);
    while (state != 'S' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        state = threadState(loopThread);
    }
    EXPECT_EQ(state, 'S') << "the loading thread never went back to sleep";
}

// What the thread of an ended loop still held of the TLS library, seen from the thread's own
// end (its C++ thread-local objects end before the library's per-thread state is freed).
struct LoopThreadEnd {
    std::mutex m;
    std::condition_variable changed;
    bool ended = false;
    unsigned long errorLeft = 0;
};

class LoopThreadEndWitness {
public:
    explicit LoopThreadEndWitness(std::shared_ptr<LoopThreadEnd> end) : end_(std::move(end)) {}
    ~LoopThreadEndWitness() {
        // Left on the error queue only while the thread still holds its state.
        const unsigned long left = ERR_peek_error();
        std::lock_guard lock(end_->m);
        end_->errorLeft = left;
        end_->ended = true;
        end_->changed.notify_all();
    }

private:
    std::shared_ptr<LoopThreadEnd> end_;
};

thread_local std::unique_ptr<LoopThreadEndWitness> tlsLoopThreadEndWitness;

// The TLS library frees every thread's share of its state at exit; a loop thread still ending
// then would free its own share at the same time. So by the time the loop reports its end
// (the engine's end waits for that), its thread holds nothing of the library: here, an error
// left on its queue, as a refused handshake leaves one, is gone.
TEST(URLLoadingEngine, AnEndedLoopsThreadHoldsNoTLSState) {
    constexpr int kMarkerReason = 1;
    auto end = std::make_shared<LoopThreadEnd>();
    {
        URLLoadingEngine engine(0);
        Counter posted;
        engine.post([&posted, end] {
            tlsLoopThreadEndWitness = std::make_unique<LoopThreadEndWitness>(end);
            ERR_raise(ERR_LIB_USER, kMarkerReason);
            posted.add();
        });
        ASSERT_TRUE(posted.waitFor(1, 5000ms));
    }
    std::unique_lock lock(end->m);
    ASSERT_TRUE(end->changed.wait_for(lock, 5000ms, [&] { return end->ended; }));
    EXPECT_EQ(end->errorLeft, 0u) << "the loop's thread still held its error queue when the loop reported its end";
}

}  // namespace
