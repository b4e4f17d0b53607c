#pragma once
// A calculation event record: adds the counter value "__ct__" to the record dictionary when
// it is set. Plain object, no lock (see ZVComEvent.h).

#include <analytics_usage/ZVComEvent.h>

class ZVComCalculationEvent : public ZVComEvent {
    NS_CLASS(ZVComCalculationEvent, ZVComEvent)
public:
    std::string ct;

    Value zvComEventDic() const override;
    void outputZVLog() const override;

protected:
    void clearForDecoding() override;
};
