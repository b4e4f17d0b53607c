#pragma once
// The launch facade: its class methods forward to ZUDLaunch; its one instance, made at class
// load (and asked for again by the performance core's start), hands posted launch records to
// DADuvivaFile and takes the ZVID from "kZVImprintZVIDNotification" (user info "zvid").
// Observers run on the posting thread; lives for the process.

#include <cstdint>
#include <memory>

#include <platform_foundation/NSNotification.h>
#include <platform_runtime/ObjCDeclare.h>
#include <platform_runtime/Value.h>

class ObjCClass;

class DADuviva : public NSObject {
    NS_CLASS(DADuviva, NSObject)
public:
    static const std::shared_ptr<DADuviva>& shareInstance();

    static void setRootVCCls(ObjCClass* cls);
    static void setPredefineLaunchType(uint64_t type);
    static void beginLaunch(const Value& name);
    static void endLaunch(const Value& name);
    static void setFinalEndLaunch();
    static void setLaunchEnable(bool enable);

    void registerObserver();
    void handleRUZORLaunchNotification(const NSNotification& notification);
    void handleZVIDNotification(const NSNotification& notification);
};
