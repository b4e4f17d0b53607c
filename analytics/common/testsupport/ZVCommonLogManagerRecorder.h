/*
 * Registers class operations on ZVCommonLogManager. Registering a component, setting a level and
 * checking a level each do nothing and answer true. The log operation keeps each call it receives
 * in ZVCommonLogManager::lines(), so tests can read the calls back.
 */
#pragma once
// The class operations of the recording log manager (include in exactly one file per test
// program).

#include "AnalyticsTestSupport.h"

NS_CLASS_LOAD(ZVCommonLogManager) {
    cls.addClassOperation("registerZVCommonComponent:withPrefixName:withComponentVersion:",
                          [](ObjCClass&, const Value::Array&) { return Value(true); });
    cls.addClassOperation("setZVCommonComponent:withLogLevel:", [](ObjCClass&, const Value::Array&) { return Value(true); });
    cls.addClassOperation("checkValidCommonLogLevel:withLogFlag:",
                          [](ObjCClass&, const Value::Array&) { return Value(true); });
    // Arguments arrive in selector order, so a[1] is the flag, a[7] the format, a[8] the args and
    // a[9] the component. Args that are not an array are kept as an empty array. The mutex guards
    // lines() against concurrent readers.
    cls.addClassOperation("log:flag:context:file:function:line:tag:format:args:component:",
                          [](ObjCClass&, const Value::Array& a) {
                              std::lock_guard lock(ZVCommonLogManager::mutex());
                              ZVCommonLogManager::lines().push_back(
                                  {a[9].intValue(), a[1].intValue(), std::string(a[7].asString()),
                                   a[8].isArray() ? a[8].asArray() : Value::Array{}});
                              return Value();
                          });
}
