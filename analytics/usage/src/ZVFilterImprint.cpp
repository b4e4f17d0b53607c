/*
 * Keeps a process-wide table from imprint key to handler block, and calls the handler registered
 * for a key when an imprint value for it is processed. The shared instance is created once and
 * never destroyed. Registration and lookup take the same mutex, so a handler can be set, replaced
 * or removed (by passing null) while other threads process values. The class-load block exposes
 * sharedInstance and both operations to the runtime's message dispatch, filling missing arguments
 * with null.
 */
#include <analytics_usage/ZVFilterImprint.h>

#include <platform_runtime/NSBlock.h>

std::shared_ptr<ZVFilterImprint> ZVFilterImprint::sharedInstance() {
    static const auto* instance = new std::shared_ptr<ZVFilterImprint>(std::make_shared<ZVFilterImprint>());
    return *instance;
}

void ZVFilterImprint::setFilterImprintKey(const Value& key, const Value& handler) {
    // Keys that are not strings are ignored, so they can neither register nor remove a handler.
    if (!key.isString()) return;
    std::lock_guard lock(mutex_);
    if (handler.isNull()) {
        handlers_.erase(key.asStdString());
    } else {
        handlers_[key.asStdString()] = handler;
    }
}

bool ZVFilterImprint::processFilterImprintKey(const Value& key, const Value& value) {
    if (!key.isString()) return false;
    std::lock_guard lock(mutex_);
    const auto found = handlers_.find(key.asStdString());
    if (found == handlers_.end()) return false;
    const Value handler = found->second;  // a handler may replace itself
    // The handler receives the key, the value and a null third argument. A true result means only
    // that a handler was found, whatever it did.
    NSBlock::invokeValue(handler, {key, value, Value()});
    return true;
}

NS_CLASS_LOAD(ZVFilterImprint) {
    cls.addClassOperation("sharedInstance",
                          [](ObjCClass&, const Value::Array&) { return Value(ZVFilterImprint::sharedInstance()); });
    cls.addInstanceOperation("setFilterImprintKey:withHandler:", [](NSObject& self, const Value::Array& args) {
        static_cast<ZVFilterImprint&>(self).setFilterImprintKey(args.size() > 0 ? args[0] : Value(),
                                                                args.size() > 1 ? args[1] : Value());
        return Value();
    });
    cls.addInstanceOperation("processFilterImprintKey:withImprintValue:", [](NSObject& self, const Value::Array& args) {
        return Value(static_cast<ZVFilterImprint&>(self).processFilterImprintKey(args.size() > 0 ? args[0] : Value(),
                                                                                args.size() > 1 ? args[1] : Value()));
    });
}
