#pragma once
// A sectioned text log: a "global_head" and a "device_info" section of "key:value" lines,
// then the sections a caller adds (key-value, JSON text, plain text, or pure text written
// as it is). Rendered with a separator line before each section and, but for pure text, a
// "section:<name>,<kind>,<version>,<separator>" header; written whole to a file of its own
// that is ready for upload at once (`write` and `send` both send).
//
// Thread-safety and lifetime: as ZUDLogFile (one thread at a time; the file queue's once
// handed over).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <monitoring_services/ZUDLogFile.h>
#include <platform_runtime/Value.h>

// One section of a text log. Plain data; one thread at a time.
class ZUDLogTextFileSection {
public:
    enum SectionType : int64_t { kKV = 0, kJSON = 1, kText = 2 };

    std::string sectionName;
    int64_t sectionType = kKV;
    // "linebreak" or "".
    std::string separator;
    std::string content;
    // Written as its content alone.
    bool pureText = false;
    std::string logVersion = "1.0";

    // "kv", "json", "text"; "" for any other type.
    std::string getSectionTypeString() const;
};

class ZUDLogTextFile : public ZUDLogFile {
    NS_CLASS(ZUDLogTextFile, ZUDLogFile)

public:
    using Ptr = std::shared_ptr<ZUDLogTextFile>;

    static constexpr const char* kFirstSeparatorLine =
        "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n";
    static constexpr const char* kSeparatorLine =
        "--- --- --- --- --- --- --- --- --- --- --- --- --- --- --- ---\n";

    // A new text log of the type with its two standard sections.
    static Ptr generateTextFileWithType(const std::string& type);
    explicit ZUDLogTextFile(std::string type);

    const std::string& type() const { return type_; }
    const std::vector<ZUDLogTextFileSection>& sectionContents() const { return sections_; }

    // One "key:value\n" line per entry, in the dictionary's order.
    void addKVSectionWithName(const std::string& name, bool linebreak, const Value& contentDict);
    void addTextSectionWithName(const std::string& name, bool linebreak, const std::string& content);
    void addJSONSectionWithName(const std::string& name, bool linebreak, const std::string& jsonContent);
    // A pure text section.
    void addText(const std::string& text);

    std::optional<std::string> toString() const override;
    int64_t write() override { return writeWithImmediatelySend(true); }
    int64_t send() override { return writeWithImmediatelySend(true); }
    int64_t writeWithImmediatelySend(bool immediately) { return submit(type_, immediately); }

protected:
    void appendTo(ZUDLogFileWriter& writer, const std::string& type, const std::string& text,
                  bool immediately) const override;

private:
    void addSection(const std::string& name, int64_t sectionType, bool linebreak, const std::string& content);

    std::string type_;
    std::vector<ZUDLogTextFileSection> sections_;
};
