#pragma once
// Test helper: a locale of a kind made the process's own (LC_ALL, as the terminal host sets it
// from the environment) for the object's life; the previous one is put back after. An installed
// locale of the kind is used, else one is compiled once per process with localedef into a
// temporary folder (never into the system's locales). name() is null when neither works (the
// test then skips).
//
// setlocale and LOCPATH are process-wide: use it where no other thread of the test reads them.

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "../../foundation/tests/TestTempFolder.h"

class ForeignLocale {
public:
    enum Kind {
        kDecimalComma,  // "12,5"
        kTurkish,       // 'I' does not lower to 'i'
        kSingleByte,    // bytes above 127 are letters of their own
    };

    explicit ForeignLocale(Kind kind) : previous_(std::setlocale(LC_ALL, nullptr)) {
        static const char* const comma[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", nullptr};
        static const char* const turkish[] = {"tr_TR.UTF-8", "tr_TR.utf8", "tr_TR.ISO-8859-9", nullptr};
        static const char* const singleByte[] = {"de_DE.ISO-8859-1", "fr_FR.ISO-8859-1", "tr_TR.ISO-8859-9", nullptr};
        const char* const* candidates = kind == kDecimalComma ? comma : kind == kTurkish ? turkish : singleByte;
        for (const char* const* c = candidates; *c; ++c)
            if ((name_ = std::setlocale(LC_ALL, *c))) return;
        // The first of the kind, compiled here: "de_DE.UTF-8" from source de_DE, charmap UTF-8.
        const std::string wanted = candidates[0];
        const std::string source = wanted.substr(0, wanted.find('.')), charmap = wanted.substr(wanted.find('.') + 1);
        static const TestTempFolder folder("uikit-locales");
        const std::string target = folder.path() + "/" + wanted;
        const std::string command = "localedef --no-archive -i " + source + " -f " + charmap + " " + target +
                                    " >/dev/null 2>&1";
        if (std::system(("test -d " + target + " || " + command).c_str()) != 0) return;
        const char* before = std::getenv("LOCPATH");
        const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv("LOCPATH", folder.path().c_str(), 1);
        name_ = std::setlocale(LC_ALL, wanted.c_str());
        if (saved) ::setenv("LOCPATH", saved->c_str(), 1);
        else ::unsetenv("LOCPATH");
    }
    ~ForeignLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    ForeignLocale(const ForeignLocale&) = delete;
    ForeignLocale& operator=(const ForeignLocale&) = delete;

    const char* name() const { return name_; }

private:
    std::string previous_;
    const char* name_ = nullptr;
};
