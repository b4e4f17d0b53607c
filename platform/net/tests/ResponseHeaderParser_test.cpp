/*
 * Feeds each case's lines one at a time into a fresh ResponseHeaderParser, notes which call to
 * addLine returned true, and then compares the status code, HTTP version and merged fields with
 * the table. The table fixes the parser's rules. A repeated name matches regardless of case, keeps
 * its first spelling and joins its values with ", ". Interim responses are discarded. A status
 * line whose code is missing or cut short by a letter stops the blank line from ending the head.
 */
#include <gtest/gtest.h>

#include "session/ResponseHeaderParser.h"

#include <string>
#include <vector>

namespace {

// The head of an exchange as libcurl hands it over, line by line: what the response is made of.
TEST(ResponseHeaderParser, CollectsTheFinalResponsesHead) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int64_t status;
        const char* version;
        NSHTTPHeaderFields fields;
        int completeAfter;  // index of the line that ended the head; -1: none did
    };
    // Worked status cases: "2004" is read by its first three characters, giving 200. "20x" stops
    // at the letter, leaving 20 and no completion. "OK" and "+-5" leave 0. In the interim case,
    // the blank line at index 2 closes the 100 response without returning true, so completion
    // comes at index 5 and X-Interim is gone.
    const Case cases[] = {
        {"plain head",
         {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "Content-Length: 3\r\n", "\r\n"},
         200, "HTTP/1.1", {{"Content-Type", "text/plain"}, {"Content-Length", "3"}}, 3},
        {"a repeated name, in any case, joins its values in order",
         {"HTTP/1.1 200 OK\r\n", "X-A: 1\r\n", "x-b: 2\r\n", "x-a: 3\r\n", "X-A:4\r\n", "\r\n"},
         200, "HTTP/1.1", {{"X-A", "1, 3, 4"}, {"x-b", "2"}}, 5},
        {"names and values trimmed, lines without a colon skipped",
         {"HTTP/2 204\r\n", "  Spaced  :   value with  inner  \r\n", "no colon here\r\n", "Empty:\r\n", "\r\n"},
         204, "HTTP/2", {{"Spaced", "value with  inner"}, {"Empty", ""}}, 4},
        {"an interim response is dropped with its fields",
         {"HTTP/1.1 100 Continue\r\n", "X-Interim: yes\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "Location: /n\r\n", "\r\n"},
         201, "HTTP/1.1", {{"Location", "/n"}}, 5},
        {"a head without its end is not complete",
         {"HTTP/1.1 200 OK\r\n", "X-A: 1\r\n"}, 200, "HTTP/1.1", {{"X-A", "1"}}, -1},
        {"a status line without a reason, spaced out", {"HTTP/1.1   404\r\n", "\r\n"}, 404, "HTTP/1.1", {}, 1},
        {"only three characters make the code", {"HTTP/1.1 2004 Odd\r\n", "\r\n"}, 200, "HTTP/1.1", {}, 1},
        {"a code cut short by a letter", {"HTTP/1.1 20x\r\n", "\r\n"}, 20, "HTTP/1.1", {}, -1},
        {"no code: nothing completes", {"HTTP/1.1 OK\r\n", "X-A: 1\r\n", "\r\n"}, 0, "HTTP/1.1", {{"X-A", "1"}}, -1},
        {"a sign without digits is no code", {"HTTP/1.1 +-5\r\n", "\r\n"}, 0, "HTTP/1.1", {}, -1},
        {"tabs and form feeds are white space, other bytes are not",
         {"HTTP/1.1 200 OK\r\n", "\tX-T\t:\f tab \v\r\n", "X-N: \xa0kept\xa0\r\n", "\r\n"},
         200, "HTTP/1.1", {{"X-T", "tab"}, {"X-N", "\xa0kept\xa0"}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResponseHeaderParser parser;
        int completeAt = -1;
        for (int i = 0; i < static_cast<int>(c.lines.size()); ++i)
            if (parser.addLine(c.lines[i])) {
                // A parser may report the end of its head at most once.
                EXPECT_EQ(completeAt, -1) << "ended twice";
                completeAt = i;
            }
        // The getters are read after every line has been fed, so an unfinished head still shows
        // what it parsed, as the case ending at X-A proves.
        EXPECT_EQ(completeAt, c.completeAfter);
        EXPECT_EQ(parser.statusCode(), c.status);
        EXPECT_EQ(parser.httpVersion(), c.version);
        EXPECT_EQ(parser.fields(), c.fields);
    }
}

}  // namespace
