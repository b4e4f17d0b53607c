// The transfer library's functions stay usable while the process exits: a queue thread may
// start a request after the static destructors have begun. (A freed load state reads as it was
// in a plain build; the sanitizer build catches it.)

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include <platform_net/URLTransportPreload.h>

#include "../src/session/CurlLibrary.h"

namespace {

// Registered before the library's load state exists, so it runs after that state's teardown.
void useTheLibraryAtExit() {
    const char* text = CurlLibrary::get().easy_strerror(CURLE_OK);
    if (text && std::strlen(text) > 0) ::_exit(42);
    ::_exit(1);
}

TEST(CurlLibraryExit, TheFunctionsOutliveTheStaticDestructors) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atexit(useTheLibraryAtExit);
        URLTransportPreload();
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
