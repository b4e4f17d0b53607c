#pragma once
// One network event on its way to the dispatcher's delegate: its type and its data array.
// Immutable once made; any thread.

#include <cstdint>
#include <memory>

#include <platform_runtime/Value.h>

class ZUDNetworkDispachEvent {
public:
    static std::shared_ptr<const ZUDNetworkDispachEvent> networkDispachEvent(int64_t type, Value::Array data);

    ZUDNetworkDispachEvent(int64_t type, Value::Array data) : eventType_(type), eventData_(std::move(data)) {}

    int64_t eventType() const { return eventType_; }
    const Value::Array& eventData() const { return eventData_; }

private:
    const int64_t eventType_;
    const Value::Array eventData_;
};
