#pragma once
// The base of the performance side's log records: a record renders itself (`toString`) and
// is handed to the log writer with `write` (accumulate in its type's open file) or `send`
// (make that file ready for upload right after it). Both first ask the sampling and disk
// limits; they answer kDropped when a limit, or a log type no file can be named after,
// refused the record, and kQueued when it was queued for writing on the kit's serial file
// queue, where it is rendered later.
//
// Thread-safety: none of its own. A record is built on one thread; once handed over with
// `write` or `send` it belongs to the file queue and the caller leaves it alone (every caller
// builds a fresh record per measurement).
//
// Lifetime: records are shared objects (make them with their generate… operation or
// std::make_shared); a queued record lives until the file queue has rendered it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <platform_runtime/ObjCDeclare.h>

class ZUDLogFileWriter;

class ZUDLogFile : public NSObject {
    NS_CLASS(ZUDLogFile, NSObject)

public:
    using Ptr = std::shared_ptr<ZUDLogFile>;

    // What write and send answer.
    static constexpr int64_t kQueued = 0;
    static constexpr int64_t kDropped = 1;

    // The rendered record ("" when it renders to nothing).
    std::string description() const override { return toString().value_or(""); }
    // The base renders to "".
    virtual std::optional<std::string> toString() const { return std::string(); }
    // The base does nothing and answers kQueued.
    virtual int64_t send() { return kQueued; }
    virtual int64_t write() { return kQueued; }

protected:
    // The limits for `type`, then rendering and the writer's append on the file queue.
    int64_t submit(const std::optional<std::string>& type, bool immediately);
    // Hands the rendered text to the writer; on the file queue.
    virtual void appendTo(ZUDLogFileWriter& writer, const std::string& type, const std::string& text,
                          bool immediately) const;
};
