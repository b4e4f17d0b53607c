#pragma once
// An error record (type "error") and the class operations of the errors table `__er` of the
// store. Plain object, no lock (see ZVComEvent.h); the class operations from any thread.

#include <analytics_usage/ZVComEvent.h>

class ZVANError : public ZVComEvent {
    NS_CLASS(ZVANError, ZVComEvent)
public:
    ZVANError();

    std::string context;

    void outputZVLog() const override;
    // Keyed archive: the parent's keys, then "self.context".
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;

    // --- errors table (session id and the JSON of the error context) ---
    static void insertTable(const std::string& sid, const std::string& context);
    static int32_t rowCountInTable();
    static Value::Array loadTable(const std::string& sid);
    static Value::Array loadTableWithVersion(const std::string& version);
    static Value::Array loadTableWithVersion(const std::string& version, const std::string& sid);
    static void clearDataInTable(const std::string& sid);
    static void clearDataInTableWithVersion(const std::string& version);
    static void clearDataInTableWithVersion(const std::string& version, const std::string& sid);

protected:
    void clearForDecoding() override;
};
