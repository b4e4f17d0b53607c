#pragma once
// The last location fix the app reported, kept once per process until the session end
// reports it. Every access holds the class's lock; any thread.

#include <memory>
#include <mutex>

#include <platform_runtime/ObjCDeclare.h>

class ZuzOzevoLocation : public NSObject {
    NS_CLASS(ZuzOzevoLocation, NSObject)
public:
    struct Fix {
        double latitude = 0;   // degrees
        double longitude = 0;
        double gps_time = 0;   // ms since 1970
    };

    static std::shared_ptr<ZuzOzevoLocation> sharedInstance();
    // Stores both coordinates with the current time; refused (logged) when either is 0.
    static void setLatitude(double latitude, double longitude);

    Fix fix() const;
    void setFix(const Fix& fix);

private:
    Fix fix_;
};
