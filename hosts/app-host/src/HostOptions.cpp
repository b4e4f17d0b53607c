/*
 * Parses command-line words into HostOptions. Each flag takes its value from the next word or
 * after "=", and choice lists, system versions, device models and key names are checked as they
 * arrive; parsing stops at the first error or at --help. After the words, environment variables
 * fill any URL the flags left unset, then the collection and service URLs, the screen spec and the
 * catalogue-root combination are checked. So a flag wins over its variable, and both meet the same
 * checks. The URL checks return an empty string on success and a message otherwise.
 */
#include <app_host/HostOptions.h>

#include <app_host/DeviceScreens.h>
#include <app_host/HostKeys.h>

#include <device_and_dates/DVDeviceModelTable.h>

#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/NSStringCase.h>
#include <platform_net/NSURL.h>
#include <platform_uikit/UIScreen.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

// values are compared exactly, so case matters: "Dark" is refused for --appearance.
struct Choice {
    const char* flag;
    std::vector<std::string> values;  // empty: any value
};

}  // namespace

const char* HostOptions::usage() {
    return "usage: firmware-browser [options]\n"
           "  --catalogue-url URL --jailbreak-url URL   talk to these services (https), no local server\n"
           "                                           (also APP_CATALOGUE_BASE_URL, APP_JAILBREAK_BASE_URL)\n"
           "  --catalogue-root DIR        serve another catalogue folder\n"
           "  --collect-to URL            send what the analytics and monitoring kits collect to the\n"
           "                              collector at this https base URL (also APP_COLLECT_TO;\n"
           "                              build/bin/collection-sink is one); unset, nothing leaves\n"
           "                              the machine\n"
           "  --sandbox DIR               the app's sandbox root\n"
           "  --os VERSION                the system version, e.g. 9.3.5\n"
           "  --device MODEL              the hardware model (default iPhone12,3); its screen unless\n"
           "                              APP_SCREEN gives one\n"
           "  --appearance light|dark     dark from system version 13 on; below 13 the app stays\n"
           "                              light, and d changes nothing\n"
           "  --notifications allow|deny\n"
           "  --background-refresh available|denied|restricted\n"
           "  --no-mail                   no mail account on the device\n"
           "  --offline                   airplane mode from the start\n"
           "  --present jailbreaks        push the jailbreak list on the first tab after launch\n"
           "  --print-screen              no drawing: wait until idle, print the screen, exit\n"
           "                              (view animations end at once: only the settled screen shows)\n"
           "  --color auto|always|never   colours: auto draws them where the terminal has them and\n"
           "                              prints plain text; always prints ANSI colours too. NO_COLOR\n"
           "                              set (not empty) means none, unless --color always is given\n"
           "  --keys \"Down Enter\"         keys (tmux names) to press after launch, each once idle\n"
           "  --help\n"
           "a flag's value may also follow it after \"=\": --sandbox=DIR\n"
           "environment: APP_SCREEN=<width>x<height>@<scale> the screen (default the device's, 375x812@3)\n"
           "             APP_TRUSTED_ROOTS=<PEM file> roots to trust besides the system's\n"
           "keys: arrows (k j) PgUp PgDn Home End move; Enter taps; 1 2 3 Tab tabs; Esc Backspace Left back\n"
           "      (a sheet's Done or Cancel); * star; r refresh; b background/foreground; f fetch;\n"
           "      a airplane mode; d light/dark; m memory warning; q quit; Ctrl-Z suspend (fg resumes);\n"
           "      ? help; in the mail composer keys type, Ctrl-S sends, Esc cancels (asking first once typed)\n";
}

// Checks in order: the URL parses, its scheme is https, its host is not empty, and it has no query
// or fragment. The first failure's message is returned; an accepted URL gives an empty string.
std::string checkServiceURL(const std::string& url) {
    auto parsed = NSURL::URLWithString(url);
    if (!parsed) return "not a URL: " + url;
    // Schemes are case-insensitive, and ASCII whatever the locale the host was started in.
    if (!NSString::equalsIgnoringASCIICase(parsed->scheme(), "https")) return "not an https URL: " + url;
    if (parsed->host().empty()) return "no host in " + url;
    // The app puts each document's path after the base URL: behind a query or a fragment the
    // path would no longer be a path, and every request would ask for the base URL itself.
    if (parsed->query()) return "a service URL takes no query: " + url;
    if (parsed->fragment()) return "a service URL takes no fragment: " + url;
    return {};
}

std::string checkCollectionURL(const std::string& url) {
    std::string why = checkServiceURL(url);
    if (!why.empty()) return why;
    auto parsed = NSURL::URLWithString(url);
    // The kits take a host and a port for each collection service and put their own paths after it.
    if (!parsed->path().empty() && parsed->path() != "/") return "a collection URL takes no path: " + url;
    if (parsed->user() || parsed->password()) return "a collection URL takes no user: " + url;
    return {};
}

// Takes a URL that checkCollectionURL accepted: the parsed URL is used without a null check. A
// host containing a colon (an IPv6 address) gets brackets: host "::1" with port 8443 gives
// "[::1]:8443". Without a port, only the host is returned.
std::string collectionHostAndPort(const std::string& url) {
    auto parsed = NSURL::URLWithString(url);
    std::string host = parsed->host();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    if (auto port = parsed->port()) host += ":" + std::to_string(*port);
    return host;
}

HostArguments HostOptions::parse(const std::vector<std::string>& arguments) {
    HostArguments out;
    HostOptions& o = out.options;
    // Built on each call. The plain flags (--help, -h, --no-mail, --offline, --print-screen) are
    // not in it and are handled by name below.
    const std::map<std::string, Choice> valued{
        {"--catalogue-url", {"--catalogue-url", {}}},
        {"--jailbreak-url", {"--jailbreak-url", {}}},
        {"--catalogue-root", {"--catalogue-root", {}}},
        {"--collect-to", {"--collect-to", {}}},
        {"--sandbox", {"--sandbox", {}}},
        {"--os", {"--os", {}}},
        {"--device", {"--device", {}}},
        {"--appearance", {"--appearance", {"light", "dark"}}},
        {"--notifications", {"--notifications", {"allow", "deny"}}},
        {"--background-refresh", {"--background-refresh", {"available", "denied", "restricted"}}},
        {"--present", {"--present", {"jailbreaks"}}},
        {"--color", {"--color", {"auto", "always", "never"}}},
        {"--keys", {"--keys", {}}},
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // "--flag=value" is "--flag value" in one word.
        std::string arg = arguments[i];
        std::optional<std::string> joined;
        // Only words starting with "--" are split, at the first '=': "--sandbox=/tmp/a=b" gives
        // the flag "--sandbox" and the value "/tmp/a=b". "-h=1" is not split and is reported as an
        // unknown argument.
        if (const std::size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            joined = arg.substr(equals + 1);
            arg.resize(equals);
            // A plain flag given a value, such as "--offline=1", gets its own message. Any other
            // unknown "--x=y" is reported as the whole word.
            if (!valued.contains(arg)) {
                const bool plainFlag =
                    arg == "--help" || arg == "--no-mail" || arg == "--offline" || arg == "--print-screen";
                out.error = plainFlag ? arg + " takes no value" : "unknown argument: " + arguments[i];
                return out;
            }
        }
        // Returns at once, so words after --help are never checked. Errors in earlier words have
        // already returned.
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            return out;
        }
        if (arg == "--no-mail") {
            o.noMail = true;
            continue;
        }
        if (arg == "--offline") {
            o.offline = true;
            continue;
        }
        if (arg == "--print-screen") {
            o.printScreen = true;
            continue;
        }
        auto found = valued.find(arg);
        if (found == valued.end()) {
            out.error = "unknown argument: " + arg;
            return out;
        }
        // With "=", an empty value ("--os=") is an error. Without it, the flag must be followed by
        // a word that is not empty.
        if (joined ? joined->empty() : i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            out.error = arg + " needs a value";
            return out;
        }
        // A flag where the value should be is a value left out, not a value: taken, it would
        // name a sandbox "--print-screen" and drop that flag. After "=" it is the value given.
        if (!joined && arguments[i + 1].rfind("--", 0) == 0) {
            out.error = arg + " needs a value, not the flag " + arguments[i + 1];
            return out;
        }
        // ++i uses up the value word, so the loop does not read it as a flag.
        const std::string value = joined ? *joined : arguments[++i];
        const auto& allowed = found->second.values;
        // The error lists the choices, e.g. "--color takes auto|always|never, not yes".
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
            std::string list;
            for (const auto& a : allowed) list += (list.empty() ? "" : "|") + a;
            out.error = arg + " takes " + list + ", not " + value;
            return out;
        }
        // A flag given twice keeps its last value.
        if (arg == "--catalogue-url") o.catalogueURL = value;
        else if (arg == "--jailbreak-url") o.jailbreakURL = value;
        else if (arg == "--catalogue-root") o.catalogueRoot = value;
        else if (arg == "--collect-to") o.collectTo = value;
        else if (arg == "--sandbox") o.sandbox = value;
        else if (arg == "--os") {
            // The platform would run an unreadable version as its default one, not as asked.
            if (!NSProcessInfo::parseOperatingSystemVersion(value)) {
                out.error = "--os takes a system version such as 9.3.5, not " + value;
                return out;
            }
            o.os = value;
        }
        else if (arg == "--device") {
            // The app would run as "Unknown Device (0,0)" without a word.
            if (!DVDeviceModelTable::rowForIdentifier(value)) {
                out.error = "--device takes a model the device table knows, such as " + std::string(kHostDefaultDevice) +
                            ", not " + value;
                return out;
            }
            o.device = value;
        }
        else if (arg == "--appearance") o.appearance = value;
        else if (arg == "--notifications") o.notifications = value;
        else if (arg == "--background-refresh") o.backgroundRefresh = value;
        else if (arg == "--present") o.present = value;
        else if (arg == "--color") o.color = value;
        else if (arg == "--keys") {
            // Splits on single spaces. Empty pieces from doubled, leading or trailing spaces are
            // skipped: "Down  Enter" gives Down and Enter. start <= size lets the piece after the
            // last space be read; start = end + 1 then passes the size and ends the loop. Each
            // name is checked but stored as written.
            std::size_t start = 0;
            while (start <= value.size()) {
                std::size_t end = value.find(' ', start);
                if (end == std::string::npos) end = value.size();
                std::string name = value.substr(start, end - start);
                if (!name.empty()) {
                    if (!hostKeyFromName(name)) {
                        out.error = "unknown key name in --keys: " + name;
                        return out;
                    }
                    o.keys.push_back(name);
                }
                start = end + 1;
            }
        }
    }
    // A variable only fills a value no flag set, and a variable set to an empty string counts as
    // unset.
    if (!o.catalogueURL)
        if (const char* env = std::getenv(kCatalogueURLVariable); env && *env) o.catalogueURL = env;
    if (!o.jailbreakURL)
        if (const char* env = std::getenv(kJailbreakURLVariable); env && *env) o.jailbreakURL = env;
    if (!o.collectTo)
        if (const char* env = std::getenv(kCollectToVariable); env && *env) o.collectTo = env;
    // The collection URL is checked before the service URLs, so when both are bad the collection
    // message is the one reported.
    if (o.collectTo) {
        std::string why = checkCollectionURL(*o.collectTo);
        if (!why.empty()) {
            out.error = why;
            return out;
        }
    }
    // Pointers to the two optionals, so one loop checks whichever of them is set.
    for (const auto* url : {&o.catalogueURL, &o.jailbreakURL}) {
        if (!*url) continue;
        std::string why = checkServiceURL(**url);
        if (!why.empty()) {
            out.error = why;
            return out;
        }
    }
    // The screen the platform reads from the environment: a spec it cannot take would fall back
    // to the default screen without a word.
    if (const char* screen = std::getenv(UIScreen::kScreenEnvironmentVariable); screen && *screen &&
        !UIScreen::parseSpec(screen)) {
        // %g prints the platform's bounds without trailing zeros, so a whole-number bound shows no
        // decimals.
        char limits[96];
        std::snprintf(limits, sizeof limits, "sides up to %g points, scale up to %g", UIScreen::kMaxSide,
                      UIScreen::kMaxScale);
        out.error = std::string(UIScreen::kScreenEnvironmentVariable) + " takes <width>x<height>@<scale> (" + limits +
                    "), not " + screen;
        return out;
    }
    // Checked after the environment has filled the URLs, so servesCatalogue sees the options as
    // they will run.
    if (o.catalogueRoot && !o.servesCatalogue()) {
        out.error = "--catalogue-root serves the local catalogue; it does not go with service URLs";
        return out;
    }
    // Success: no error and help false.
    return out;
}
