#pragma once
// One typed JSON log record ("netperf", "startperf", "memperf"): the log type and the common
// information of the device and the app, then the monitor's own fields over them. Written
// as one line of compact JSON to its type's open log file. Index keys, when set, are renamed
// at rendering by the kind of their value: "wk_" for text, "wl_" for numbers, "wd_" for
// dates (whose value becomes whole seconds since 1970).
//
// Thread-safety and lifetime: as ZUDLogFile (one thread at a time; the file queue's once
// handed over).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <monitoring_services/ZUDLogFile.h>
#include <platform_runtime/Value.h>

class ZUDLogJSONFile : public ZUDLogFile {
    NS_CLASS(ZUDLogJSONFile, ZUDLogFile)

public:
    using Ptr = std::shared_ptr<ZUDLogJSONFile>;

    // A new record of the type with the common information.
    static Ptr generateJSONFileWithType(const std::string& type);
    // The same; with no type the record is empty.
    explicit ZUDLogJSONFile(std::optional<std::string> type);
    ZUDLogJSONFile() : ZUDLogJSONFile(std::nullopt) {}

    const std::optional<std::string>& type() const { return type_; }
    // Merges the dictionary's entries over the record's; anything else is ignored.
    void appendDict(const Value& dictionary);
    void setIndexKeys(std::optional<std::vector<std::string>> keys) { zudSortKeys_ = std::move(keys); }
    const std::optional<std::vector<std::string>>& zudSortKeys() const { return zudSortKeys_; }
    // The record (a handle sharing its contents until either side changes).
    Value currentDict() const { return contentDict_; }

    // Renames the index keys the record holds (once: a second call finds nothing more to
    // rename) and answers the compact JSON text; nullopt when the record is no JSON object.
    std::optional<std::string> toString() const override;
    int64_t write() override { return writeWithImmediatelySend(false); }
    int64_t send() override { return writeWithImmediatelySend(true); }
    int64_t writeWithImmediatelySend(bool immediately) { return submit(type_, immediately); }

    // The id shared by every record of this process ("w_pgid").
    static const std::string& pageGroupId();

protected:
    void appendTo(ZUDLogFileWriter& writer, const std::string& type, const std::string& text,
                  bool immediately) const override;

private:
    void prefixIndexKeys() const;

    std::optional<std::string> type_;
    // Rendering renames index keys in place, an idempotent normalisation of the record.
    mutable Value contentDict_;
    std::optional<std::vector<std::string>> zudSortKeys_;
};
