/*
 * Runs MMModelNetworking requests against a local test server. Each test sets the server's canned
 * status and body and starts a request whose completion is a recorder closure that writes into a
 * shared ModelAnswer. It then polls waitFor until done is set. The checks cover that the
 * completion ran on the main thread with isLoading already false, which model and error code each
 * answer yields, and, for posts, the method, body and headers the server received.
 */
#include <model_mapping/MMModelNetworking.h>

#include <gtest/gtest.h>

#include <platform_dispatch/NSThread.h>
#include <platform_net/NSURLError.h>

#include "MMNetTestServer.h"
#include "TestModels.h"

namespace {

struct ModelAnswer {
    bool done = false;
    bool onMain = false;
    // Starts true, so the expectation that loading has finished passes only once the completion
    // has recorded false.
    bool loadingAtCompletion = true;
    MMModelPtr model;
    NSErrorPtr error;
};

// The closure holds its own reference to answer, so the record stays alive however long the
// request runs. isLoading is read inside the completion to show that loading has finished before
// it is called.
MMModelNetworking::Completion recorder(std::shared_ptr<ModelAnswer> answer) {
    return [answer](MMModelPtr model, NSErrorPtr error) {
        answer->onMain = NSThread::isMainThread();
        answer->loadingAtCompletion = MMModelNetworking::isLoading();
        answer->model = std::move(model);
        answer->error = std::move(error);
        answer->done = true;
    };
}

// A server answer and what a model call makes of it.
struct AnswerCase {
    const char* name;
    int status;
    std::string body;
    bool model;    // a model comes back
    // Compared against the error's code, with a missing error counted as 0.
    int64_t code;  // 0: no error
};

class MMModelNetworkingTest : public ::testing::Test {
protected:
    // gtest builds a fresh fixture for each test, so every test starts with its own server.
    mmnettest::Server server;
};

TEST_F(MMModelNetworkingTest, InitFromURLFillsTheShellItAnswered) {
    server.respond(200, R"({"label":"a","weight":2})");
    auto answer = std::make_shared<ModelAnswer>();
    auto shell = MMModelNetworking::initFromURLWithString<MMTTag>(server.url("tag"), recorder(answer));
    ASSERT_TRUE(shell);
    EXPECT_TRUE(MMModelNetworking::isLoading());
    ASSERT_TRUE(mmnettest::waitFor([&] { return answer->done; }));
    EXPECT_TRUE(answer->onMain);
    EXPECT_FALSE(answer->loadingAtCompletion);
    EXPECT_FALSE(answer->error);
    // The completion hands back the very shell returned at once, filled in place rather than
    // replaced.
    EXPECT_EQ(answer->model.get(), shell.get());
    EXPECT_EQ(shell->label(), "a");
    EXPECT_EQ(shell->weight(), 2);
}

// The answer is imported whatever the client reported; its error, when there is one, wins.
TEST_F(MMModelNetworkingTest, InitFromURLImportsEveryAnswerAndReportsTheClientsErrorFirst) {
    // 404 and 500 both give BadResponse, yet the 404's body still fills the shell. An empty 200
    // body is also BadResponse, while a JSON array is InvalidData.
    const AnswerCase cases[] = {
        {"HTTP error with a model body", 404, R"({"label":"b","weight":3})", true, kMMModelErrorBadResponse},
        {"HTTP error with a body that is no model", 500, R"({"weight":3})", false, kMMModelErrorBadResponse},
        {"array", 200, R"([{"label":"b"}])", false, kMMModelErrorInvalidData},
        {"no body", 200, "", false, kMMModelErrorBadResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.respond(c.status, c.body);
        auto answer = std::make_shared<ModelAnswer>();
        auto shell = MMModelNetworking::initFromURLWithString<MMTTag>(server.url("tag"), recorder(answer));
        ASSERT_TRUE(mmnettest::waitFor([&] { return answer->done; }));
        EXPECT_TRUE(answer->onMain);
        EXPECT_FALSE(answer->loadingAtCompletion);
        EXPECT_EQ(answer->model != nullptr, c.model);
        if (c.model) {
            EXPECT_EQ(answer->model.get(), shell.get());
            EXPECT_EQ(shell->label(), "b");
        }
        EXPECT_EQ(answer->error ? answer->error->code() : 0, c.code);
    }
}

TEST_F(MMModelNetworkingTest, InitFromURLReportsTheClientsErrorWithoutModel) {
    std::string url;
    {
        // The server goes out of scope at the end of this block, so the request targets an address
        // with no server, and the client's URL error is expected.
        mmnettest::Server gone;
        url = gone.url("tag");
    }
    auto answer = std::make_shared<ModelAnswer>();
    MMModelNetworking::initFromURLWithString<MMTTag>(url, recorder(answer));
    ASSERT_TRUE(mmnettest::waitFor([&] { return answer->done; }));
    EXPECT_TRUE(answer->onMain);
    EXPECT_FALSE(answer->model);
    ASSERT_TRUE(answer->error);
    EXPECT_EQ(answer->error->domain(), NSURLErrorDomain);
    EXPECT_FALSE(MMModelNetworking::isLoading());
}

TEST_F(MMModelNetworkingTest, GetModelMapsTheAnswerOrReportsWhyNot) {
    // Unlike initFromURL, a 404 with a valid model body here yields no model at all.
    const AnswerCase cases[] = {
        {"dictionary", 200, R"({"label":"b","weight":3})", true, 0},
        {"array", 200, R"([{"label":"b"}])", false, kMMModelErrorInvalidData},
        {"missing required key", 200, R"({"weight":3})", false, kMMModelErrorInvalidData},
        {"HTTP error with a model body", 404, R"({"label":"b","weight":3})", false, kMMModelErrorBadResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.respond(c.status, c.body);
        auto answer = std::make_shared<ModelAnswer>();
        MMModelNetworking::getModelFromURLWithString(MMTTag::classObject(), server.url("tag"), recorder(answer));
        ASSERT_TRUE(mmnettest::waitFor([&] { return answer->done; }));
        EXPECT_TRUE(answer->onMain);
        EXPECT_EQ(answer->model != nullptr, c.model);
        if (c.model) {
            EXPECT_TRUE(std::dynamic_pointer_cast<MMTTag>(answer->model));
        }
        EXPECT_EQ(answer->error ? answer->error->code() : 0, c.code);
    }
    EXPECT_FALSE(MMModelNetworking::isLoading());
}

TEST_F(MMModelNetworkingTest, PostModelSendsItsJSONAndReadsTheAnswer) {
    MMTTag sent;
    sent.setLabel("out");
    sent.setWeight(9);
    server.respond(200, R"({"label":"in","weight":1})");
    auto answer = std::make_shared<ModelAnswer>();
    MMModelNetworking::postModel(sent, MMTTag::classObject(), server.url("tags"), recorder(answer));
    ASSERT_TRUE(mmnettest::waitFor([&] { return answer->done; }));
    auto seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    // The body must be exactly the sent model's own JSON string, and the content type must name
    // the UTF-8 charset.
    EXPECT_EQ(seen.body, *sent.toJSONString());
    EXPECT_EQ(seen.header("Content-type"), "application/json; charset=utf-8");
    auto received = std::dynamic_pointer_cast<MMTTag>(answer->model);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->label(), "in");
}

TEST_F(MMModelNetworkingTest, PostingAModelWithoutJSONFormSendsAnEmptyBody) {
    MMTTypes unwritable;  // its point property has no JSON form
    // toJSONString gives no value for this model, so postModel has nothing to send.
    ASSERT_FALSE(unwritable.toJSONString());
    auto answer = std::make_shared<ModelAnswer>();
    MMModelNetworking::postModel(unwritable, MMTTag::classObject(), server.url("tags"), recorder(answer));
    ASSERT_TRUE(mmnettest::waitFor([&] { return answer->done; }));
    auto seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "");
    // On failure, the streamed value shows which content type was sent.
    EXPECT_FALSE(seen.hasHeader("Content-type")) << seen.header("Content-type");
}

TEST_F(MMModelNetworkingTest, RequestsRunWithoutCompletion) {
    MMModelNetworking::getModelFromURLWithString(MMTTag::classObject(), server.url("a"), nullptr);
    MMModelNetworking::initFromURLWithString<MMTTag>(server.url("b"), nullptr);
    // With nullptr completions, only the server's request count and isLoading show that both
    // requests finished.
    EXPECT_TRUE(mmnettest::waitFor([&] { return server.seen().size() == 2 && !MMModelNetworking::isLoading(); }));
}

}  // namespace
