#include "session/URLLoadingEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>

#include <pthread.h>

struct URLLoadingEngine::Core {
    CURLM* multi = nullptr;
    std::mutex m;
    std::deque<std::function<void()>> commands;
    // The loop is in (or on its way into) curl_multi_poll: a new command must wake it. While
    // it is not, it takes the commands before it polls again, so posting skips the wake-up
    // (one system call, and a socket write the loop would have to drain).
    bool polling = false;
    // A command is waiting: set by posters under `m`, read without it while the loop waits
    // awake for a follow-up (see awaitFollowUp).
    std::atomic<bool> hasCommands{false};
    // Posters waking the poll outside the lock (counted under it while the loop runs): the
    // loop lets go of the multi handle only once none is left.
    std::atomic<int> wakersOutside{0};
    bool stop = false;
    bool exited = false;  // the loop let go of libcurl and of its transfers
    std::condition_variable exitedChanged;
    std::thread::id threadId;
    std::map<CURL*, std::shared_ptr<EngineTransfer>> transfers;
    std::map<const EngineTransfer*, std::shared_ptr<EngineTransfer>> watched;
    std::vector<std::function<void()>> turnEnd;
    // Easy handles given back by finished exchanges, for the next ones; closed (and emptied)
    // when the loop ends, before the multi handle goes. Handles given back in this turn wait
    // in `unreset` until its hand-offs are done: their reset is not on a finished load's way
    // to its delegate queue.
    std::vector<CurlEasyPtr> spareEasy;
    std::vector<CurlEasyPtr> unreset;
    bool spareClosed = false;

    void resetGivenBack() {
        for (auto& easy : unreset) {
            curl_easy_reset(easy.get());
            spareEasy.push_back(std::move(easy));
        }
        unreset.clear();
    }

    void endTurn() {
        // A hook may add another (an event made by an event's hand-over): run until none is left.
        while (!turnEnd.empty()) {
            auto hooks = std::move(turnEnd);
            turnEnd.clear();
            for (auto& hook : hooks) hook();
        }
    }

    // Under `m`: asks the loop to end, out of its poll or its wait for a follow-up. A loop
    // already stopped (at exit) is left alone: it may have let go of its multi handle.
    void stopLocked() {
        if (stop) return;
        stop = true;
        hasCommands.store(true, std::memory_order_release);
        curl_multi_wakeup(multi);
    }

    // After the last running load ended, its caller often answers its completion with the
    // next request. Waiting for that command awake, for a bounded time, takes it without the
    // poster's wake-up call and this thread's return from a sleep: on a machine whose idle
    // processors halt, each of the two costs tens of microseconds, as much as a small GET's
    // whole exchange on loopback.
    void awaitFollowUp() {
        // Covers the completion's hop to its delegate queue, a handler that issues the next
        // request at once, and that request's resume (under 0.1 ms on an idle machine); a longer
        // wait only burns a processor when no request follows.
        constexpr double kFollowUpWait = 200e-6;
        const double until = URLLoadingEngine::now() + kFollowUpWait;
        // Yielding, not spinning: a thread woken onto this processor meanwhile (the delegate
        // queue's worker, say) runs at once instead of after the wait.
        while (!hasCommands.load(std::memory_order_acquire) && URLLoadingEngine::now() < until) std::this_thread::yield();
    }

    void run() {
        while (true) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(m);
                if (stop) break;
                polling = false;
                batch.swap(commands);
                hasCommands.store(false, std::memory_order_relaxed);
            }
            for (auto& command : batch) command();
            batch.clear();

            int running = 0;
            bool loadEnded = false;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                CURLcode result = msg->data.result;
                auto it = transfers.find(easy);
                curl_multi_remove_handle(multi, easy);
                if (it == transfers.end()) continue;
                auto transfer = it->second;
                transfers.erase(it);
                transfer->transferDone(result);
                loadEnded = true;
            }
            double t = URLLoadingEngine::now();
            std::vector<std::shared_ptr<EngineTransfer>> all;
            all.reserve(transfers.size() + watched.size());
            for (auto& [easy, transfer] : transfers) all.push_back(transfer);
            for (auto& [key, transfer] : watched) all.push_back(transfer);
            for (auto& transfer : all) transfer->tick(t);
            all.clear();
            endTurn();
            resetGivenBack();
            if (loadEnded && transfers.empty() && watched.empty()) awaitFollowUp();
            {
                std::lock_guard lock(m);
                if (stop) break;
                if (!commands.empty()) continue;
                polling = true;
            }
            // The time-out only paces the transfers' own deadlines, progress and paced upload
            // pauses: every change that lets a transfer go on arrives as a command, which wakes the
            // poll.
            curl_multi_poll(multi, nullptr, 0, transfers.empty() && watched.empty() ? 1000 : 20, nullptr);
        }
        endTurn();
        for (auto& [easy, transfer] : transfers) curl_multi_remove_handle(multi, easy);
        transfers.clear();
        watched.clear();
        endTurn();
        spareClosed = true;
        spareEasy.clear();
        unreset.clear();
        // No poster counts itself in once `stop` is set; those already in are inside one call.
        while (wakersOutside.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        curl_multi_cleanup(multi);
        // The TLS library's tables are freed at exit by its own handler, which its load
        // registered before any of ours could ask it not to. This thread's share of them (its
        // error queue, its random generators) would otherwise be freed by its end, after the
        // waiter below went on to exit: the two free the same entries and corrupt the heap.
        // Commands left over go first: what they hold may be the last use of a connection.
        std::deque<std::function<void()>> leftOver;
        {
            std::lock_guard lock(m);
            leftOver.swap(commands);
        }
        leftOver.clear();
        OPENSSL_thread_stop();
        std::lock_guard lock(m);
        multi = nullptr;
        exited = true;
        exitedChanged.notify_all();
    }
};

namespace {
// The loops still running when the process exits. Made right after libcurl's (and so the TLS
// library's) set-up, it is destroyed before their clean-up at exit: it stops the loops and
// waits (bounded) until they closed their connections, so no loop uses the TLS library
// while it is torn down.
class LiveLoops {
public:
    void add(const std::shared_ptr<URLLoadingEngine::Core>& core) {
        std::lock_guard lock(m_);
        std::erase_if(cores_, [](const auto& weak) { return weak.expired(); });
        cores_.push_back(core);
    }
    ~LiveLoops() {
        std::vector<std::shared_ptr<URLLoadingEngine::Core>> live;
        {
            std::lock_guard lock(m_);
            for (auto& weak : cores_)
                if (auto core = weak.lock()) live.push_back(std::move(core));
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (auto& core : live) {
            std::unique_lock lock(core->m);
            core->stopLocked();
            core->exitedChanged.wait_until(lock, deadline, [&] { return core->exited; });
        }
    }

private:
    std::mutex m_;
    std::vector<std::weak_ptr<URLLoadingEngine::Core>> cores_;
};

LiveLoops& liveLoops() {
    static LiveLoops* loops = [] {
        // Asks for no exit handler for libcrypto's tables (a loop that has not stopped by then
        // may still be inside a TLS call). The TLS library's load has usually set that handler
        // up already, so each loop also lets go of its own share before it reports its end.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_ALL);
        static LiveLoops instance;
        return &instance;
    }();
    return *loops;
}
}  // namespace

URLLoadingEngine::URLLoadingEngine(long maxPerHost) : core_(std::make_shared<Core>()) {
    LiveLoops& loops = liveLoops();
    core_->multi = curl_multi_init();
    if (maxPerHost > 0) curl_multi_setopt(core_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, maxPerHost);
    // Idle connections are kept up to a fixed number. libcurl's own bound is four per transfer
    // running when one ends, so a quiet spell closed the connections a burst opened and the
    // next burst paid for new ones (and a connect the server's backlog drops waits a second).
    constexpr long kLeastKeptConnections = 64;
    curl_multi_setopt(core_->multi, CURLMOPT_MAXCONNECTS, std::max(kLeastKeptConnections, 4 * std::min(maxPerHost, 1L << 16)));
    curl_multi_setopt(core_->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    auto core = core_;
    std::thread thread([core] {
        // Named, so a trace or a debugger tells the loading thread from the others.
        pthread_setname_np(pthread_self(), "url-loading");
        core->run();
    });
    core_->threadId = thread.get_id();
    loops.add(core_);
    // The loop keeps its core alive, so the engine may go away on its own thread.
    thread.detach();
}

URLLoadingEngine::~URLLoadingEngine() {
    std::unique_lock lock(core_->m);
    core_->stopLocked();
    if (onEngineThread()) return;
    // Waits (bounded) for the loop to close its connections, so none is still being shut
    // down while the process goes on, or exits and tears its TLS library down.
    core_->exitedChanged.wait_for(lock, std::chrono::seconds(1), [&] { return core_->exited; });
}

void URLLoadingEngine::post(std::function<void()> command) {
    CURLM* multi = nullptr;
    {
        std::lock_guard lock(core_->m);
        if (core_->stop) return;
        core_->commands.push_back(std::move(command));
        core_->hasCommands.store(true, std::memory_order_release);
        // One wake-up per poll is enough; the wake-up is kept by the multi handle until a poll
        // takes it, so it is not lost when the loop has not entered the poll yet.
        if (!core_->polling) return;
        core_->polling = false;
        multi = core_->multi;
        core_->wakersOutside.fetch_add(1, std::memory_order_relaxed);
    }
    // After the unlock: a loop woken at once (often on this very processor) takes the commands
    // without first waiting for this thread to let go of the lock.
    curl_multi_wakeup(multi);
    core_->wakersOutside.fetch_sub(1, std::memory_order_release);
}

bool URLLoadingEngine::onEngineThread() const { return std::this_thread::get_id() == core_->threadId; }

void URLLoadingEngine::add(CURL* easy, std::shared_ptr<EngineTransfer> transfer) {
    core_->transfers[easy] = std::move(transfer);
    curl_multi_add_handle(core_->multi, easy);
}

void URLLoadingEngine::remove(CURL* easy) {
    auto it = core_->transfers.find(easy);
    if (it == core_->transfers.end()) return;
    auto keep = it->second;  // the transfer may be calling us
    core_->transfers.erase(it);
    curl_multi_remove_handle(core_->multi, easy);
}

CurlEasyPtr URLLoadingEngine::takeEasy() {
    // A handle given back in this very turn (a redirect's next exchange) is reset here.
    if (!core_->unreset.empty()) {
        CurlEasyPtr easy = std::move(core_->unreset.back());
        core_->unreset.pop_back();
        curl_easy_reset(easy.get());
        return easy;
    }
    if (core_->spareEasy.empty()) return CurlEasyPtr(curl_easy_init());
    CurlEasyPtr easy = std::move(core_->spareEasy.back());
    core_->spareEasy.pop_back();
    return easy;
}

void URLLoadingEngine::recycleEasy(CurlEasyPtr easy) {
    // As many as ever run at once would do; a bound keeps a burst from pinning its handles.
    constexpr std::size_t kMostSpare = 16;
    if (!easy || core_->spareClosed || core_->spareEasy.size() + core_->unreset.size() >= kMostSpare) return;
    core_->unreset.push_back(std::move(easy));
}

void URLLoadingEngine::watch(std::shared_ptr<EngineTransfer> transfer) {
    const EngineTransfer* key = transfer.get();
    core_->watched[key] = std::move(transfer);
}

void URLLoadingEngine::unwatch(const EngineTransfer* transfer) {
    auto it = core_->watched.find(transfer);
    if (it == core_->watched.end()) return;
    auto keep = std::move(it->second);  // the transfer may be calling us
    core_->watched.erase(it);
}

void URLLoadingEngine::atTurnEnd(std::function<void()> work) { core_->turnEnd.push_back(std::move(work)); }

double URLLoadingEngine::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
