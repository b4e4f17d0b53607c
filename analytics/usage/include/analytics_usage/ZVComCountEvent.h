#pragma once
// A counted or timed event record: adds the duration "du" to the record dictionary (from 1 ms
// on) and the key that pairs the begin and end of a timed key-value event (memory only).
// Plain object, no lock (see ZVComEvent.h).

#include <analytics_usage/ZVComEvent.h>

class ZVComCountEvent : public ZVComEvent {
    NS_CLASS(ZVComCountEvent, ZVComEvent)
public:
    // Milliseconds; 64 bits, so that a begin and end weeks apart cannot wrap into a short or
    // negative duration.
    int64_t du = 0;
    std::string key;

    Value zvComEventDic() const override;
    void outputZVLog() const override;

    // du := now - ts.
    void updateDu();
    // du := the end record's ts - ts when the end is a count event with a time, else updateDu.
    void updateDuWithEndEvent(const ZVComBaseEvent* end);

protected:
    void clearForDecoding() override;
};
