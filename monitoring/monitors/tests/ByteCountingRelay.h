#pragma once
// Test helper: a TCP relay on 127.0.0.1 (ephemeral port) in front of a server port, counting
// the bytes that cross it in each direction per connection: an independent measure of what a
// client sent and received on the wire. Serves from construction until destruction; every
// thread is joined by then.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class ByteCountingRelay {
public:
    struct Counts {
        int64_t up = 0, down = 0;
    };

    explicit ByteCountingRelay(int targetPort) : target_(targetPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~ByteCountingRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        for (auto& t : pumps_) t.join();
    }

    int port() const { return port_; }
    // The counts of each connection, in accepting order (complete once the client closed it).
    std::vector<Counts> connections() const {
        std::lock_guard lock(m_);
        return counts_;
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(target_));
            if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                ::close(upstream);
                continue;
            }
            std::size_t index;
            {
                std::lock_guard lock(m_);
                index = counts_.size();
                counts_.push_back({});
            }
            pumps_.emplace_back([this, client, upstream, index] { pump(client, upstream, index); });
        }
    }

    // Moves bytes both ways until either side closes or the relay stops (polled, bounded).
    void pump(int client, int upstream, std::size_t index) {
        char buffer[16384];
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        while (!stopping_) {
            if (::poll(fds, 2, 100) <= 0) continue;
            bool closed = false;
            for (int side = 0; side < 2 && !closed; ++side) {
                if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[side].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = ::write(fds[1 - side].fd, buffer + sent, static_cast<std::size_t>(n - sent));
                    if (w <= 0) {
                        closed = true;
                        break;
                    }
                    sent += w;
                }
                std::lock_guard lock(m_);
                (side == 0 ? counts_[index].up : counts_[index].down) += n;
            }
            if (closed) break;
        }
        ::close(client);
        ::close(upstream);
    }

    int target_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;  // touched by the acceptor thread only until it is joined
    mutable std::mutex m_;
    std::vector<Counts> counts_;
};
