#pragma once
// How the host programs (firmware-browser, catalogue-server, collection-sink) answer a bad
// command line (an unknown flag, a value left out, a value they cannot take): the error and
// one line pointing to --help, on standard error, so the error stays in view on a small
// terminal. The usage itself prints only with --help.
//
// Any thread; writes standard error only.

#include <string>

// Writes "<program>: <reason>" and "<program> --help lists the options" to standard error;
// answers a usage error's exit status, 2.
[[nodiscard]] int commandLineError(const char* program, const std::string& reason);
