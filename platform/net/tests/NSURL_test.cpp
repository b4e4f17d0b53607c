/*
 * Exercises NSURL and NSURLComponents through GoogleTest cases. The cases parse strings, read back
 * decoded and percent-encoded parts, resolve references against a base, edit path components and
 * build URLs from separate parts. Each URL comes from a static factory that returns a null pointer
 * for text it refuses, so most cases check that pointer before using it. The ivar-table case also
 * reads the object's memory through its class record, which ties NSURL's layout to the offset and
 * size that record lists.
 */
#include <platform_net/NSURL.h>
#include <platform_net/NSURLComponents.h>

#include <gtest/gtest.h>

namespace {

// Each string must be refused: empty text, an unescaped space, an escape with a non-hex or missing
// digit, a port out of range or containing a letter, an unclosed IPv6 bracket, and raw non-ASCII
// bytes. Streaming the string names the failing case in the output.
TEST(NSURL, RejectsStringsThatAreNotURLs) {
    for (const char* bad : {"", "http://a b", "http://h/%zz", "http://h/%4", "http://h:99999/", "http://h:8a/",
                            "http://[::1/", "http://h/\xc3\xa9"}) {
        EXPECT_EQ(NSURL::URLWithString(bad), nullptr) << bad;
    }
}

TEST(NSURL, PartsOfAnAbsoluteURL) {
    // path() decodes %2C to a comma and drops the trailing slash, while percentEncodedPath() keeps
    // both. query() stays encoded, so %20 survives, and host() keeps the letter case as written.
    auto url = NSURL::URLWithString("https://user:pw@Api.Example.org:8443/api/ios/v4/device/iPhone14%2C3/?x=1&y=%20#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "Api.Example.org");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->path(), "/api/ios/v4/device/iPhone14,3");
    EXPECT_EQ(url->percentEncodedPath(), "/api/ios/v4/device/iPhone14%2C3/");
    EXPECT_EQ(url->query(), "x=1&y=%20");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->lastPathComponent(), "iPhone14,3");
    // hasDirectoryPath is true here because the encoded path ends in "/", even though path() shows
    // no trailing slash.
    EXPECT_TRUE(url->hasDirectoryPath());

    // A URL with no path, port or query gives an empty path but nullopt for port and query, so a
    // missing port or query is distinct from an empty one.
    auto bare = NSURL::URLWithString("http://127.0.0.1");
    EXPECT_EQ(bare->path(), "");
    EXPECT_EQ(bare->port(), std::nullopt);
    EXPECT_EQ(bare->query(), std::nullopt);
    // The brackets around an IPv6 literal are not part of host(), and the port after the closing
    // bracket is still read.
    auto v6 = NSURL::URLWithString("http://[::1]:8080/x");
    EXPECT_EQ(v6->host(), "::1");
    EXPECT_EQ(v6->port(), 8080);
}

// The host as a name: escapes decoded (when they make UTF-8), brackets of an address dropped.
TEST(NSURL, HostIsDecoded) {
    // Each pair is the input text and the expected host(). The %25 in the zone case decodes to a
    // single %, and neither the userinfo nor the port ends up in the host.
    const std::pair<const char*, const char*> cases[] = {
        {"http://plain.example/x", "plain.example"},
        {"http://%41pi.example/", "Api.example"},
        {"http://caf%C3%A9.example/", "caf\xc3\xa9.example"},
        {"http://bad%FF.example/", "bad%FF.example"},  // not UTF-8 once decoded: kept as written
        {"http://[::1]/", "::1"},
        {"http://[fe80::1%25eth0]/", "fe80::1%eth0"},
        {"http://user@h%2Ex:81/", "h.x"},
    };
    // ASSERT_TRUE returns from the whole test, so a refused string ends the test instead of
    // dereferencing null.
    for (const auto& [text, host] : cases) {
        SCOPED_TRACE(text);
        auto url = NSURL::URLWithString(text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host(), host);
    }
}

TEST(NSURL, ResolutionAgainstABase) {
    // The reference resolution examples of RFC 3986, section 5.4.
    auto base = NSURL::URLWithString("http://a/b/c/d;p?q");
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},           {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},          {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"}, {";x", "http://a/b/c/;x"},   {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},   {"./", "http://a/b/c/"},        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"}, {"../..", "http://a/"},         {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},   {"/../g", "http://a/g"},        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"},  {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"}, {"g;x=1/../y", "http://a/b/c/y"},
    };
    for (const auto& [ref, expected] : cases) {
        auto url = NSURL::URLWithString(ref, base);
        ASSERT_TRUE(url) << ref;
        EXPECT_EQ(url->absoluteString(), expected) << ref;
        // relativeString() must return the reference exactly as given, while absoluteString()
        // gives the resolved form.
        EXPECT_EQ(url->relativeString(), ref);
    }
    // A relative path against a base that ends in "/" is appended to it, and baseURL() returns
    // that base.
    auto api = NSURL::URLWithString("api/ios/v4/releases", NSURL::URLWithString("https://h.example/"));
    EXPECT_EQ(api->absoluteString(), "https://h.example/api/ios/v4/releases");
    EXPECT_EQ(api->baseURL()->absoluteString(), "https://h.example/");
}

TEST(NSURL, PathComponentEditing) {
    // pathExtension is the text after the last dot of the last segment. Appending encodes the
    // space as %20, and all three edits drop the "?q=1" query from the result.
    auto url = NSURL::URLWithString("http://h/a/b.json?q=1");
    EXPECT_EQ(url->pathExtension(), "json");
    EXPECT_EQ(url->URLByAppendingPathComponent("c d")->absoluteString(), "http://h/a/b.json/c%20d");
    EXPECT_EQ(url->URLByDeletingLastPathComponent()->absoluteString(), "http://h/a/");
    EXPECT_EQ(url->URLByDeletingPathExtension()->absoluteString(), "http://h/a/b");
    // Appending to a path that ends in "/" adds no second slash, and appending to a URL with no
    // path inserts the "/" after the host.
    EXPECT_EQ(NSURL::URLWithString("http://h/dir/")->URLByAppendingPathComponent("x")->absoluteString(),
              "http://h/dir/x");
    EXPECT_EQ(NSURL::URLWithString("http://h")->URLByAppendingPathComponent("x")->absoluteString(), "http://h/x");
    // Up from the root stays at the root, on the same host.
    for (const char* root : {"http://h", "http://h/", "http://h:8080?q=1"}) {
        SCOPED_TRACE(root);
        // Each root form, including one with a port and query but no path, goes up to path "/".
        // Reparsing the text checks that "h" is still the host and has not become a path segment.
        auto up = NSURL::URLWithString(root)->URLByDeletingLastPathComponent();
        EXPECT_EQ(up->path(), "/");
        EXPECT_EQ(NSURL::URLWithString(up->absoluteString())->host(), "h");
    }
    // A relative single-segment URL has nothing above it and becomes "./", not an empty string.
    EXPECT_EQ(NSURL::URLWithString("a")->URLByDeletingLastPathComponent()->absoluteString(), "./");
    // pathComponents starts with "/" for an absolute path and skips the empty segments from the
    // doubled slash and the trailing slash.
    auto components = NSURL::URLWithString("http://h/a//b/")->pathComponents();
    EXPECT_EQ(components, (std::vector<std::string>{"/", "a", "b"}));
}

TEST(NSURL, FileURLs) {
    // The absolute string percent-encodes the space, yet path() returns it decoded. Passing true
    // as the second argument adds the trailing slash of a directory.
    auto file = NSURL::fileURLWithPath("/tmp/a b/c.txt");
    EXPECT_EQ(file->absoluteString(), "file:///tmp/a%20b/c.txt");
    EXPECT_TRUE(file->isFileURL());
    EXPECT_EQ(file->path(), "/tmp/a b/c.txt");
    EXPECT_EQ(NSURL::fileURLWithPath("/tmp/d", true)->absoluteString(), "file:///tmp/d/");
}

TEST(NSURL, EqualityByStringAndBase) {
    auto a = NSURL::URLWithString("http://h/x");
    auto b = NSURL::URLWithString("http://h/x");
    // c resolves to the same absolute text as a, but it was built as "x" against a base, so
    // isEqual compares the base too and reports it unequal. The equal pair must also hash equal.
    auto c = NSURL::URLWithString("x", NSURL::URLWithString("http://h/"));
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*c));
}

// Crash-time inspection finds the URL's text through the class record alone.
TEST(NSURL, AbsoluteStringIsListedInTheIvarTable) {
    // The record must list exactly one ivar, "_absoluteString", with an NSString type code and the
    // size of std::string. Its offset is added to the object's NSObject base address, so that
    // offset must match NSURL's real layout. The text found there is the resolved absolute string,
    // not the relative one.
    auto url = NSURL::URLWithString("path/x?q=1", NSURL::URLWithString("https://example.org/a/"));
    ASSERT_TRUE(url);
    const ObjCClassRecord& record = NSURL::classObject().record();
    ASSERT_EQ(record.ivarCount, 1u);
    EXPECT_STREQ(record.ivars[0].name, "_absoluteString");
    EXPECT_STREQ(record.ivars[0].typeCode, "@\"NSString\"");
    EXPECT_EQ(record.ivars[0].size, sizeof(std::string));
    const char* base = reinterpret_cast<const char*>(static_cast<NSObject*>(url.get()));
    const auto* text = reinterpret_cast<const std::string*>(base + record.ivars[0].offset);
    EXPECT_EQ(*text, "https://example.org/a/path/x?q=1");
}

TEST(NSURLComponents, QueryItemsRoundTrip) {
    // queryItems splits on "&" and then only on the first "=". So "c" has a nullopt value, "d="
    // has an empty one, and "e=1=2" keeps "1=2" as its value.
    auto c = NSURLComponents::componentsWithString("http://h/p?a=1&b=x%20y&c&d=&e=1=2");
    ASSERT_TRUE(c);
    auto items = c->queryItems();
    ASSERT_TRUE(items);
    const std::vector<NSURLQueryItem> expected = {
        {"a", "1"}, {"b", "x y"}, {"c", std::nullopt}, {"d", ""}, {"e", "1=2"}};
    EXPECT_EQ(*items, expected);

    NSURLComponents built;
    built.setScheme("https");
    built.setHost("h.example");
    built.setPath("/api/ios/v4/device/iPad8,12");
    // setQueryItems escapes "&", "=", the space and the UTF-8 name inside items, but leaves "+"
    // and the comma in the path unescaped. Reading back through URL() and componentsWithURL
    // decodes them again.
    built.setQueryItems(std::vector<NSURLQueryItem>{{"q", "a&b=c d"}, {"é", "+"}});
    EXPECT_EQ(built.string(), "https://h.example/api/ios/v4/device/iPad8,12?q=a%26b%3Dc%20d&%C3%A9=+");
    auto back = NSURLComponents::componentsWithURL(built.URL(), true)->queryItems();
    EXPECT_EQ((*back)[0].value, "a&b=c d");
    EXPECT_EQ((*back)[1].name, "é");

    // An unescaped space in the path makes componentsWithString return null.
    EXPECT_FALSE(NSURLComponents::componentsWithString("http://h/ x"));

    // A path beginning with "//" makes a URL only behind a host: without one it would read
    // back as a host the parts do not have.
    for (const char* scheme : {"https", ""}) {
        // Runs once with a scheme and once without one; the empty literal skips setScheme.
        SCOPED_TRACE(scheme);
        NSURLComponents hostless;
        if (*scheme) hostless.setScheme(std::string(scheme));
        hostless.setPath("//evil.example/x");
        // With a "//" path and no host, URL() is null and string() is empty. Once a host is set,
        // that host is reported and the whole "//evil.example/x" stays the path.
        EXPECT_EQ(hostless.URL(), nullptr);
        EXPECT_EQ(hostless.string(), "");
        hostless.setHost("h.example");
        ASSERT_NE(hostless.URL(), nullptr);
        EXPECT_EQ(hostless.URL()->host(), "h.example");
        EXPECT_EQ(hostless.URL()->path(), "//evil.example/x");
    }
    // A URL with no "?" gives nullopt query items rather than an empty list.
    EXPECT_EQ(NSURLComponents::componentsWithString("http://h/")->queryItems(), std::nullopt);
}

}  // namespace
