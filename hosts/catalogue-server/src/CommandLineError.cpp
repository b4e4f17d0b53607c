/*
 * Prints the reason and a pointer to --help on standard error and returns exit code 2.
 */
#include <catalogue_server/CommandLineError.h>

#include <cstdio>

int commandLineError(const char* program, const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n%s --help lists the options\n", program, reason.c_str(), program);
    return 2;
}
