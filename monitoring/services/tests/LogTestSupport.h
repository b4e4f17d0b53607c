#pragma once
// Shared pieces of the log writer, limit and uploader tests: the kit made afresh with the
// writer, limits and uploader of its own, a configuration of given actions and conditions,
// the log directory's files, and Python's reading of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <monitoring_services/ZUDFileUploaderManager.h>
#include <monitoring_services/ZUDLogFileNames.h>
#include <monitoring_services/ZUDLogFileWriter.h>
#include <monitoring_services/ZUDLogJSONFile.h>
#include <monitoring_services/ZUDSamplingLimitManager.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_runtime/NSDate.h>

#include "MonitoringTestSupport.h"

namespace monitoring_test {

inline std::string logDirectory() { return ZUDPathConfig::logFileDirectoryPath(); }

// The names in the log directory (after the file queue's work), sorted.
inline std::vector<std::string> logFileNames() {
    drainFileQueue();
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(logDirectory(), error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> namesWithPrefix(std::string_view prefix) {
    std::vector<std::string> picked;
    for (const std::string& name : logFileNames())
        if (name.rfind(prefix, 0) == 0) picked.push_back(name);
    return picked;
}

// Each line of a log file as Python's json reads it, written back by Python (sorted keys);
// a line Python cannot read fails the test.
inline std::vector<Value> pythonRecords(const std::string& path) {
    const std::string script =
        "import json,sys\n"
        "out=[]\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "assert data.endswith(b'\\n') or not data, 'unfinished last line'\n"
        "for line in data.decode('utf-8').split('\\n')[:-1]:\n"
        "    obj=json.loads(line)\n"
        "    assert isinstance(obj, dict), 'not an object'\n"
        "    out.append(obj)\n"
        "print(json.dumps(out, sort_keys=True))\n";
    crashsink::TempFile program(script);
    int status = 0;
    const std::string output = crashsink::commandOutput("/usr/bin/python3 " + program.path() + " '" + path + "'", &status);
    EXPECT_EQ(status, 0) << output;
    NSErrorPtr error;
    const Value records = NSJSONSerialization::JSONObjectWithData(output, 0, &error);
    EXPECT_FALSE(error) << output;
    return records.asArray();
}

inline Value dictOf(std::initializer_list<std::pair<Value, Value>> items) { return Value::dict(items); }

// An action of the configuration; "lt" left out when `type` is empty.
inline Value action(const std::string& type, const std::string& option, const Value& set) {
    Value entry = Value::mutableDictionary();
    if (!type.empty()) entry.setObject(Value(type), Value("lt"));
    entry.setObject(Value(option), Value("opt"));
    if (!set.isNull()) entry.setObject(set, Value("set"));
    return entry;
}

inline Value condition(const std::string& value, const std::string& opc) {
    return dictOf({{Value("fld"), Value("ver")}, {Value("val"), Value(value)}, {Value("opc"), Value(opc)}});
}

// The kit with a writer, limits and uploader of its own, over an empty log directory.
class LogTest : public MonitoringTest {
protected:
    void SetUp() override {
        MonitoringTest::SetUp();
        resetLogObjects();
        unsetenv(NSProcessInfo::kOSVersionEnvironmentVariable);
    }

    void TearDown() override {
        drainFileQueue();
        resetLogObjects();
        unsetenv(NSProcessInfo::kOSVersionEnvironmentVariable);
        MonitoringTest::TearDown();
    }

    static void resetLogObjects() {
        drainFileQueue();
        ZUDFileUploaderManager::resetSharedForTesting();
        ZUDLogFileWriter::resetSharedForTesting();
        ZUDSamplingLimitManager::resetSharedForTesting();
        drainMainQueue();
    }

    // Applies a configuration of these actions and conditions, as fetched now.
    static void configure(std::vector<Value> actions, std::vector<Value> conditions = {}) {
        Value appConfig = Value::mutableDictionary();
        appConfig.setObject(Value(Value::Array(actions.begin(), actions.end())), Value("actions"));
        if (!conditions.empty())
            appConfig.setObject(Value(Value::Array(conditions.begin(), conditions.end())), Value("conditions"));
        const Value answer = dictOf(
            {{Value("stm"), Value(NSDate::date().timeIntervalSince1970())},
             {Value("config"), dictOf({{Value("app_configs"), Value::array({appConfig})}})}});
        ZUDConfigManager::sharedInstance()->updateConfig(answer, true);
    }

    // A "netperf" (or other) record with a field of its own.
    static ZUDLogJSONFile::Ptr record(const std::string& type, int64_t n) {
        auto log = ZUDLogJSONFile::generateJSONFileWithType(type);
        log->appendDict(dictOf({{Value("n"), Value(n)}}));
        return log;
    }

    static std::string pathOf(const std::string& name) { return logDirectory() + "/" + name; }
};

}  // namespace monitoring_test
