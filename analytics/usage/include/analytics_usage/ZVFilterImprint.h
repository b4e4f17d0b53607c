#pragma once
// The registry through which imprint keys reach their handlers: the common layer's imprint
// merge offers every received key (by name: class "ZVFilterImprint", class operation
// "sharedInstance", instance operations "setFilterImprintKey:withHandler:" and
// "processFilterImprintKey:withImprintValue:"), and a key whose handler took it is not kept
// in the stored imprint.
//
// A handler is an NSBlock called with (key, value or Null, Null). Thread safety: any thread;
// the registry's lock is held around its table and around each handler call, so a handler
// may take its own owner's lock (lock order: registry, then the handler's owner) but must not
// wait for another thread that offers an imprint key.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <platform_runtime/ObjCDeclare.h>

class ZVFilterImprint : public NSObject {
    NS_CLASS(ZVFilterImprint, NSObject)
public:
    static std::shared_ptr<ZVFilterImprint> sharedInstance();

    // Stores the handler under the key, or removes the key's handler for Null; a key that is
    // not a string is ignored.
    void setFilterImprintKey(const Value& key, const Value& handler);
    // Calls the key's handler with (key, value, Null) and answers true; false when none is
    // registered or the key is not a string.
    bool processFilterImprintKey(const Value& key, const Value& value);

private:
    std::recursive_mutex mutex_;
    std::map<std::string, Value> handlers_;
};
