// The listener's deadlines for a request's body, with a handler that reads the body through a
// content reader (as the collection sink's do) and one the library hands the body it read (as
// the catalogue server's): a client that sends slowly is served, one that stops sending is
// answered 408 once it sent nothing for the pause allowed between reads, one that trickles
// below the least rate once a window passed without the bytes it owes, one that keeps the rate
// on and on at the whole request's deadline. The body's deadlines are shortened here; the
// collection sink's slow tests hold them at their real values. And connections that send
// nothing hold none of the listener's threads.

#include <catalogue_server/CatalogueCertificates.h>
#include <catalogue_server/CatalogueListener.h>

#include <gtest/gtest.h>


#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PacedTLSClient.h"
#include "SilentConnections.h"

namespace {

using namespace std::chrono_literals;
using Clock = PacedTLSClient::Clock;

double secondsSince(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }

// The answer was 408, given when the deadline had passed and not much later: `took` is how
// long the client waited, counted from when the server may have started its deadline, at the
// earliest and at the latest.
template <class Rep, class Period>
void expect408AtDeadline(const std::optional<std::string>& answer, PacedTLSClient::Silence took,
                         std::chrono::duration<Rep, Period> deadline) {
    const double limit = std::chrono::duration<double>(deadline).count();
    EXPECT_EQ(PacedTLSClient::status(answer), 408) << answer.value_or("(still open)");
    EXPECT_GE(took.sinceSendBegan, limit);
    EXPECT_LT(took.sinceSendReturned, limit + 2);
}

template <class Rep, class Period>
void expect408AtDeadline(const std::optional<std::string>& answer, double took,
                         std::chrono::duration<Rep, Period> deadline) {
    expect408AtDeadline(answer, PacedTLSClient::Silence{took, took}, deadline);
}

std::string bodyPostHeader(const std::string& path, std::size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
           "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class ListenerDeadlines : public ::testing::Test {
protected:
    // Ten times the pace of the slow clients below, so that a loaded machine does not make them
    // look stopped.
    static constexpr auto kBetweenReads = 1000ms;
    // Longer than the header's deadline (kHeaderSeconds), so that the two can be told apart,
    // and than the rate's window by more than a deadline's leeway (expect408AtDeadline).
    static constexpr auto kWholeRequest = 4000ms;
    // The least rate: 2 KiB within each 1.5 s, a fifth of the slow clients' below.
    static constexpr std::size_t kLeastBytes = 2048;
    static constexpr auto kRateWindow = 1500ms;
    static constexpr auto kPace = 100ms;
    static constexpr std::size_t kThreads = 16;

    void SetUp() override {
        std::string error;
        certificates_ = CatalogueCertificates::make(&error);
        ASSERT_TRUE(certificates_) << error;
        listener_ = std::make_unique<CatalogueListener>(certificates_->leaf.get(), certificates_->leafKey.get(), kThreads,
            ListenerBodyDeadlines{kBetweenReads, kWholeRequest, kLeastBytes, kRateWindow});
        ASSERT_TRUE(listener_->is_valid());
        // Answers how many bytes it read, or 400 when the body did not come whole.
        listener_->Post("/reader", [](const httplib::Request&, httplib::Response& response,
                                      const httplib::ContentReader& reader) {
            std::size_t read = 0;
            const bool whole = reader([&read](const char*, std::size_t length) {
                read += length;
                return true;
            });
            response.status = whole ? 200 : 400;
            response.set_content(std::to_string(read), "text/plain");
        });
        listener_->Post("/read", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::to_string(request.body.size()), "text/plain");
        });
        port_ = listener_->bind(0, &error);
        ASSERT_NE(port_, 0) << error;
        thread_ = std::thread([this] { listener_->serve(); });
    }
    void TearDown() override {
        if (!thread_.joinable()) return;
        listener_->stop();
        thread_.join();
    }

    std::unique_ptr<CatalogueCertificates> certificates_;
    std::unique_ptr<CatalogueListener> listener_;
    int port_ = 0;
    std::thread thread_;
};

const char* const kRoutes[] = {"/reader", "/read"};

// Longer in all than the header's deadline (which once held for the body too) and than a
// pause allowed between reads. The routes' clients send side by side.
TEST_F(ListenerDeadlines, ABodySentSlowlyIsRead) {
    const std::string body(24 * 1024, 'b');
    struct Sent {
        bool paced = false;
        std::optional<std::string> answer;
    };
    std::vector<std::future<Sent>> sending;
    for (const char* route : kRoutes)
        sending.push_back(std::async(std::launch::async, [&, route] {
            Sent sent;
            PacedTLSClient client(port_);
            if (!client.connected() || !client.send(bodyPostHeader(route, body.size()))) return sent;
            sent.paced = client.sendPaced(body, 1024, kPace);
            sent.answer = client.answer(10);
            return sent;
        }));
    for (std::size_t i = 0; i < sending.size(); ++i) {
        SCOPED_TRACE(kRoutes[i]);
        const Sent sent = sending[i].get();
        EXPECT_TRUE(sent.paced) << sent.answer.value_or("(no answer)");
        EXPECT_EQ(PacedTLSClient::status(sent.answer), 200) << sent.answer.value_or("(still open)");
        EXPECT_TRUE(sent.answer && sent.answer->ends_with("\r\n\r\n24576")) << sent.answer.value_or("");
    }
}

// Whatever the handler made of the body cut short (the reader's answers 400), the answer is
// 408, once the client sent nothing for the pause allowed.
TEST_F(ListenerDeadlines, AClientThatStopsSendingIsAnswered408) {
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        PacedTLSClient client(port_);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(bodyPostHeader(route, 20000) + std::string(10000, 'b')));
        const auto answer = client.answer(10);
        expect408AtDeadline(answer, client.silence(), kBetweenReads);
    }
}

// A body that keeps the least rate, never a pause the listener would cut off at: the whole
// request's deadline ends it.
TEST_F(ListenerDeadlines, ABodySentOnAndOnEndsAtTheWholeRequestsDeadline) {
    const auto start = Clock::now();
    PacedTLSClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(bodyPostHeader("/reader", 1000000)));
    EXPECT_FALSE(client.sendPaced(std::string(1000000, 'b'), 1024, kPace)) << "the server never answered";
    const auto answer = client.answer(10);
    const double took = secondsSince(start);
    expect408AtDeadline(answer, took, kWholeRequest);
}

// A byte now and then, never a pause the listener would cut off at, is below the least rate:
// it is cut off once a window passed without the bytes it owes, whatever came before (a burst
// earns nothing for later).
TEST_F(ListenerDeadlines, ABodyTrickledBelowTheLeastRateEndsAtTheRatesWindow) {
    struct Case {
        const char* what;
        std::size_t burst;  // sent with the header
    };
    const Case cases[] = {{"a trickle from the start", 0}, {"a trickle after a burst", 64 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PacedTLSClient client(port_);
        ASSERT_TRUE(client.connected());
        const auto start = Clock::now();
        ASSERT_TRUE(client.send(bodyPostHeader("/reader", 1000000) + std::string(c.burst, 'b')));
        EXPECT_FALSE(client.sendPaced(std::string(1000000, 'b'), 1, kPace)) << "the server never answered";
        const auto answer = client.answer(10);
        expect408AtDeadline(answer, secondsSince(start), kRateWindow);
    }
}

// A header sent as slowly keeps to the header's deadline: the body's do not stretch it.
TEST_F(ListenerDeadlines, AHeaderSentSlowlyEndsAtTheHeadersDeadline) {
    const auto start = Clock::now();
    PacedTLSClient client(port_);
    ASSERT_TRUE(client.connected());
    const std::string header = "POST /reader HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(1000, 'x');
    EXPECT_FALSE(client.sendPaced(header, 1, kPace)) << "the server never answered";
    const auto answer = client.answer(10);
    const double took = secondsSince(start);
    EXPECT_EQ(PacedTLSClient::status(answer), 408) << answer.value_or("(still open)");
    EXPECT_GE(took, CatalogueListener::kHeaderSeconds);
    EXPECT_LT(took, std::chrono::duration<double>(kWholeRequest).count());
}

// Clients that connect and send nothing, four times as many as the listener has threads: an
// honest request is answered at once, not after their header deadlines (a round of them for
// each thread, longer than the bound a loaded machine is given).
TEST_F(ListenerDeadlines, ConnectionsThatSendNothingHoldNoThread) {
    constexpr std::size_t kSilent = 4 * kThreads;
    constexpr double kAnsweredWithin = 3 * CatalogueListener::kHeaderSeconds;
    static_assert(kSilent / kThreads * CatalogueListener::kHeaderSeconds > kAnsweredWithin);
    const SilentConnections silent(port_, kSilent);
    ASSERT_EQ(silent.opened(), kSilent);
    const auto start = Clock::now();
    PacedTLSClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(bodyPostHeader("/read", 5) + "hello"));
    const auto answer = client.answer(10);
    EXPECT_EQ(PacedTLSClient::status(answer), 200) << answer.value_or("(still open)");
    EXPECT_LT(secondsSince(start), kAnsweredWithin);
}

}  // namespace
