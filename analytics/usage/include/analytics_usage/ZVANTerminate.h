#pragma once
// A session-end record (type "terminate": duration, page views, location fix) and the class
// operations of the sessions table `__sd` of the store, with the merge of a session's page
// lists. Plain object, no lock (see ZVComEvent.h); the class operations from any thread.

#include <analytics_usage/ZVComEvent.h>

class ZVANTerminate : public ZVComEvent {
    NS_CLASS(ZVANTerminate, ZVComEvent)
public:
    ZVANTerminate() : ZVANTerminate(0) {}
    explicit ZVANTerminate(double duration);

    double duration = 0;                         // ms
    Value pageViews = Value::mutableArray();     // page records
    double latitude = 0;                         // degrees
    double longitude = 0;
    int64_t gps_time = 0;                        // ms since 1970 of the fix

    // Both coordinates non-zero and a fix time.
    bool hasGPSInfo() const;
    void outputZVLog() const override;
    // Keyed archive: the parent's keys, then "self.duration", "self.pageViews", "self.latitude",
    // "self.longitude", "self.gps_time".
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;

    // --- sessions table ---
    static int32_t rowCountInTable(const std::string& sid);
    static void insertSessionTable(const std::string& sid, const std::string& start);
    static void insertSessionBeginTable(const std::string& sid, const std::string& start);
    static void insertPageTable(const std::string& sid, const std::string& page);
    static void insertSessionEndTable(const std::string& sid, const std::string& end);
    static Value::Array loadTable(const std::string& sid);
    static Value::Array loadTableWithVersion(const std::string& version);
    static Value::Array loadTableWithVersion(const std::string& version, const std::string& sid);
    // Every row but the open one of the session (the current one for an empty id).
    static void clearDataInTable(const std::string& sid);
    static void clearAllSdDataInTable();
    // Every row of the version, open or finished, and rows without a version.
    static void clearDataInTableWithVersion(const std::string& version);
    // Finished rows of the version (and session), then rows without a version.
    static void clearDataInTableWithVersion(const std::string& version, const std::string& sid);
    // Appends page entries to the current session's stored list: automatic entries are
    // dictionaries {"page_name", "duration", "ts"}, manual ones lists [name, duration, time].
    // Anything but a list changes nothing; a malformed entry is skipped.
    static void addPage(const Value& pages, bool autoPage);

protected:
    void clearForDecoding() override;
};
