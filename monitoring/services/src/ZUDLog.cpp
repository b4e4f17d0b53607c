#include <monitoring_services/ZUDLog.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::atomic<bool> consoleEnabled{false};

}  // namespace

void ZUDLog::setLogEnable(bool enable) { consoleEnabled.store(enable); }

bool ZUDLog::logEnable() { return consoleEnabled.load(); }

void ZUDLog::logText(std::string_view text) {
    if (logEnable()) logToUserText(text);
}

void ZUDLog::logToUserText(std::string_view text) {
    std::string line = "[ZUDLog] ";
    line.append(text);
    line += '\n';
    // One write per line, so lines of different threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
