#pragma once
// Test helper: clients of a loopback server that each send a request header, then its body a
// byte at each beat of a slow pace (never pausing long enough to look stopped), and connect
// again whenever the server ends the connection. As many of them as the server has threads
// keep every thread busy, unless the server lets go of such clients. Each client runs on a
// thread of its own; the object stops and joins them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PacedTLSClient.h"

class TricklingClients {
public:
    // `header` announces a body far longer than the clients send.
    TricklingClients(int port, std::size_t count, std::string header, std::chrono::milliseconds pace)
        : port_(port), count_(count), header_(std::move(header)), pace_(pace) {
        for (std::size_t i = 0; i < count_; ++i) threads_.emplace_back([this] { run(); });
    }
    ~TricklingClients() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    TricklingClients(const TricklingClients&) = delete;
    TricklingClients& operator=(const TricklingClients&) = delete;

    // Waits until each client has held a connection the server took up (it shook hands and
    // sent its header); false when `within` passed first.
    bool waitUntilEachHeld(std::chrono::seconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return held_ == count_; });
    }
    // Waits until the server ended at least one connection; false when `within` passed first.
    // A client sees its end only at its next beat, after the server answered and let it go.
    bool waitUntilEnded(std::chrono::seconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return ended_ > 0; });
    }
    // Connections the server ended without answering 408 (read at once: the counts go on).
    std::size_t endedOtherwise() const {
        std::lock_guard lock(mutex_);
        return ended_ - answered408_;
    }

private:
    // Waits a beat of the pace; true when the clients are stopping.
    bool beat() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, pace_, [&] { return stopping_; });
    }

    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void run() {
        bool held = false;
        while (!stopping()) {
            PacedTLSClient client(port_);
            if (!client.connected() || !client.send(header_)) {
                if (beat()) return;
                continue;
            }
            if (!held) {
                held = true;
                std::lock_guard lock(mutex_);
                ++held_;
                changed_.notify_all();
            }
            while (!beat()) {
                if (!client.serverSpoke() && client.send("b")) continue;
                const int status = PacedTLSClient::status(client.answer(5));
                std::lock_guard lock(mutex_);
                ++ended_;
                if (status == 408) ++answered408_;
                changed_.notify_all();
                break;
            }
        }
    }

    const int port_;
    const std::size_t count_;
    const std::string header_;
    const std::chrono::milliseconds pace_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::size_t held_ = 0, ended_ = 0, answered408_ = 0;
    std::vector<std::thread> threads_;
};
