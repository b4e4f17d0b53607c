#pragma once
// Test helper: plain TCP connections to a loopback server that send nothing, open as long as
// the object lives. Any one thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class SilentConnections {
public:
    SilentConnections(int port, std::size_t count) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                return;
            }
            fds_.push_back(fd);
        }
    }
    ~SilentConnections() {
        for (const int fd : fds_) ::close(fd);
    }
    SilentConnections(const SilentConnections&) = delete;
    SilentConnections& operator=(const SilentConnections&) = delete;

    // How many connected (all that were asked for, unless one failed).
    std::size_t opened() const { return fds_.size(); }

private:
    std::vector<int> fds_;
};
