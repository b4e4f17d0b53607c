#include <gtest/gtest.h>

#include "session/DelegateInterface.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Delegates whose interfaces lie at different places in the object: first base, behind another
// polymorphic base with data of its own, or not there at all.
struct Padding {
    virtual ~Padding() = default;
    long bytes[3] = {1, 2, 3};
};
struct DataFirst : NSURLSessionDataDelegate {};
struct DataSecond : Padding, NSURLSessionDataDelegate {};
struct DownloadSecond : Padding, NSURLSessionDownloadDelegate {};
struct TaskOnly : Padding, NSURLSessionTaskDelegate {};
struct SessionOnly : NSURLSessionDelegate {};
struct MoreSessionOnly : Padding, SessionOnly {};

struct Sample {
    const char* what;
    std::function<std::shared_ptr<NSURLSessionDelegate>()> make;
};

const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = {
        {"data delegate first", [] { return std::make_shared<DataFirst>(); }},
        {"data delegate behind another base", [] { return std::make_shared<DataSecond>(); }},
        {"download delegate behind another base", [] { return std::make_shared<DownloadSecond>(); }},
        {"task delegate only", [] { return std::make_shared<TaskOnly>(); }},
        {"session delegate only", [] { return std::make_shared<SessionOnly>(); }},
        {"session delegate only, behind another base", [] { return std::make_shared<MoreSessionOnly>(); }},
    };
    return all;
}

// Every answer is the cast's, for each object asked about (not the first of its class), in any
// order of classes, more classes than the thread keeps answers for, asked again and again.
void expectTheCastsAnswers(int rounds) {
    std::vector<std::shared_ptr<NSURLSessionDelegate>> objects;
    for (int copy = 0; copy < 2; ++copy)
        for (const Sample& s : samples()) objects.push_back(s.make());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Forwards in even rounds, backwards in odd ones, so the kept answers come and go.
            const auto& object = objects[round % 2 ? objects.size() - 1 - i : i];
            NSURLSessionDelegate* d = object.get();
            SCOPED_TRACE(samples()[(round % 2 ? objects.size() - 1 - i : i) % samples().size()].what);
            EXPECT_EQ(delegateInterface<NSURLSessionTaskDelegate>(d), dynamic_cast<NSURLSessionTaskDelegate*>(d));
            EXPECT_EQ(delegateInterface<NSURLSessionDataDelegate>(d), dynamic_cast<NSURLSessionDataDelegate*>(d));
            EXPECT_EQ(delegateInterface<NSURLSessionDownloadDelegate>(d), dynamic_cast<NSURLSessionDownloadDelegate*>(d));
        }
    }
}

TEST(DelegateInterface, AnswersAsTheCastWouldForEachObject) {
    EXPECT_EQ(delegateInterface<NSURLSessionDataDelegate>(nullptr), nullptr);
    expectTheCastsAnswers(4);
}

TEST(DelegateInterface, EachThreadFindsTheSameAnswers) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([] { expectTheCastsAnswers(8); });
    for (auto& thread : threads) thread.join();
}

}  // namespace
