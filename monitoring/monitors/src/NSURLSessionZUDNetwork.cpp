/*
 * Installs, once, method exchanges on NSURLSession so that new sessions get monitored delegates
 * and tasks made by monitored sessions through the fifteen hooked factories announce their
 * creation. Each hook adds a twin method named with the "zudNetwork_" prefix and swaps it with the
 * platform method. After the swap, calling the twin name inside a replacement reaches the
 * platform's implementation. The session factory wraps a given delegate in a ZUDNetworkProxy or
 * supplies a ZUDSessionDelgate, and the shared session is replaced by a marked session held by the
 * task manager. Announcements go through the dispatch manager, keyed by session address and task
 * identifier.
 */
#include <monitoring_monitors/NSURLSessionZUDNetwork.h>

#include <monitoring_monitors/ZUDNetworkProxy.h>
#include <monitoring_monitors/ZUDNetworkTaskManager.h>
#include <monitoring_monitors/ZUDSessionDelgate.h>
#include <monitoring_services/ZUDNetworkDispachManager.h>
#include <platform_dispatch/NSOperationQueue.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_runtime/ObjCRuntime.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

using ConfigPtr = NSURLSessionConfigurationPtr;
using DelegatePtr = std::shared_ptr<NSURLSessionDelegate>;
using QueuePtr = std::shared_ptr<NSOperationQueue>;
using DataHandler = NSURLSessionDataTask::CompletionHandler;
using DownloadHandler = NSURLSessionDownloadTask::CompletionHandler;
using Bytes = std::vector<uint8_t>;

// The factory's selector, used both as the swapped name and, with kPrefix, to name its twin.
constexpr char kSessionFactory[] = "sessionWithConfiguration:delegate:delegateQueue:";
constexpr char kPrefix[] = "zudNetwork_";

std::once_flag installOnce;
// Set only at the end of install, after every exchange has been tried.
std::atomic<bool> installed{false};
// Read on every shared-session call below OS 14; true until enableNetworkForProtocol sets it
// otherwise.
std::atomic<bool> protocolSwitch{true};

// For "sharedSession" this gives "zudNetwork_sharedSession".
std::string twinOf(const char* selector) { return std::string(kPrefix) + selector; }

bool atLeastOS(int major) {
    return NSProcessInfo::processInfo()->isOperatingSystemAtLeastVersion(NSOperatingSystemVersion{major, 0, 0});
}

// A session behaving as the shared one, with the default delegate, handed to the task
// manager so that its tasks are marked shared.
NSURLSessionPtr makeReplacementSharedSession() {
    // No delegate queue is passed; the session gets a fresh ZUDSessionDelgate, so
    // isMonitoredSession can accept it.
    auto session = NSURLSession::sharedMarkedSessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration(),
                                                                      std::make_shared<ZUDSessionDelgate>(), nullptr);
    ZUDNetworkTaskManager::shareInstance()->setSession(session);
    return session;
}

// Adds the twin of one task factory, which calls the platform's factory (the twin's name
// after the exchange) and announces the task, then exchanges the two.
template <class R, class... Args>
void hookTaskFactory(ObjCClass& cls, const char* selector) {
    std::string twin = twinOf(selector);
    const ObjCMethod* original = cls.instanceMethod(selector);
    // A selector the class lacks is skipped, leaving that factory unannounced while the others are
    // still hooked.
    if (!original) return;
    cls.addMethod(twin,
                  makeInstanceImp<R(Args...)>([twin](NSObject& self, Args... args) -> R {
                      // After the exchange the twin name holds the platform's implementation, so
                      // this is the original factory call, not a recursion.
                      R task = invokeMethod<R(Args...)>(self, twin, std::move(args)...);
                      auto& session = static_cast<NSURLSession&>(self);
                      // A null task, or a session whose delegate is neither a proxy nor a
                      // ZUDSessionDelgate, is returned without an announcement.
                      if (task && NSURLSessionZUDNetwork::isMonitoredSession(session))
                          NSURLSessionZUDNetwork::createZUDNetworkTask(session, task->taskIdentifier());
                      return task;
                  }),
                  original->typeEncoding());
    (void)cls.exchangeInstanceMethods(selector, twin);
}

void install() {
    ObjCClass& cls = NSURLSession::classObject();
    // The shared session and the session factory.
    cls.addClassMethod(twinOf("sharedSession"), makeClassImp<NSURLSessionPtr()>([](ObjCClass& c) -> NSURLSessionPtr {
                           // From OS 14 the replacement is used whatever the protocol switch says;
                           // each static is made at most once, on its first use, and then returned
                           // every time.
                           if (atLeastOS(14)) {
                               static const NSURLSessionPtr fromOS14 = makeReplacementSharedSession();
                               return fromOS14;
                           }
                           if (protocolSwitch.load()) {
                               static const NSURLSessionPtr belowOS14 = makeReplacementSharedSession();
                               return belowOS14;
                           }
                           // Below OS 14 with the switch off, the twin reaches the platform's own
                           // shared session.
                           return invokeClassMethod<NSURLSessionPtr()>(c, twinOf("sharedSession"));
                       }));
    (void)cls.exchangeClassMethods("sharedSession", twinOf("sharedSession"));
    cls.addClassMethod(twinOf(kSessionFactory),
                       makeClassImp<NSURLSessionPtr(ConfigPtr, DelegatePtr, QueuePtr)>(
                           [](ObjCClass& c, ConfigPtr configuration, DelegatePtr delegate, QueuePtr queue) {
                               DelegatePtr given;
                               // A given delegate is wrapped in a ZUDNetworkProxy and passed with
                               // it to hookOriginalDelegate; a nil one is replaced by a
                               // ZUDSessionDelgate. Either way the platform factory receives one
                               // of the two delegate types isMonitoredSession looks for.
                               if (delegate) {
                                   auto proxy = ZUDNetworkProxy::networkProxyWithDelegate(delegate);
                                   ZUDNetworkProxy::hookOriginalDelegate(delegate, *proxy);
                                   given = std::move(proxy);
                               } else {
                                   given = std::make_shared<ZUDSessionDelgate>();
                               }
                               return invokeClassMethod<NSURLSessionPtr(ConfigPtr, DelegatePtr, QueuePtr)>(
                                   c, twinOf(kSessionFactory), std::move(configuration), std::move(given), std::move(queue));
                           }));
    (void)cls.exchangeClassMethods(kSessionFactory, twinOf(kSessionFactory));

    // The fifteen task factories.
    hookTaskFactory<NSURLSessionDataTaskPtr, NSURLPtr>(cls, "dataTaskWithURL:");
    hookTaskFactory<NSURLSessionDataTaskPtr, NSURLPtr, DataHandler>(cls, "dataTaskWithURL:completionHandler:");
    hookTaskFactory<NSURLSessionDataTaskPtr, NSURLRequestPtr>(cls, "dataTaskWithRequest:");
    hookTaskFactory<NSURLSessionDataTaskPtr, NSURLRequestPtr, DataHandler>(cls, "dataTaskWithRequest:completionHandler:");
    hookTaskFactory<NSURLSessionDownloadTaskPtr, NSURLPtr>(cls, "downloadTaskWithURL:");
    hookTaskFactory<NSURLSessionDownloadTaskPtr, NSURLPtr, DownloadHandler>(cls, "downloadTaskWithURL:completionHandler:");
    hookTaskFactory<NSURLSessionDownloadTaskPtr, NSURLRequestPtr>(cls, "downloadTaskWithRequest:");
    hookTaskFactory<NSURLSessionDownloadTaskPtr, NSURLRequestPtr, DownloadHandler>(cls, "downloadTaskWithRequest:completionHandler:");
    hookTaskFactory<NSURLSessionDownloadTaskPtr, Bytes>(cls, "downloadTaskWithResumeData:");
    hookTaskFactory<NSURLSessionDownloadTaskPtr, Bytes, DownloadHandler>(cls, "downloadTaskWithResumeData:completionHandler:");
    hookTaskFactory<NSURLSessionUploadTaskPtr, NSURLRequestPtr, Bytes>(cls, "uploadTaskWithRequest:fromData:");
    hookTaskFactory<NSURLSessionUploadTaskPtr, NSURLRequestPtr, Bytes, DataHandler>(cls, "uploadTaskWithRequest:fromData:completionHandler:");
    hookTaskFactory<NSURLSessionUploadTaskPtr, NSURLRequestPtr, NSURLPtr>(cls, "uploadTaskWithRequest:fromFile:");
    hookTaskFactory<NSURLSessionUploadTaskPtr, NSURLRequestPtr, NSURLPtr, DataHandler>(cls, "uploadTaskWithRequest:fromFile:completionHandler:");
    hookTaskFactory<NSURLSessionUploadTaskPtr, NSURLRequestPtr>(cls, "uploadTaskWithStreamedRequest:");
    installed.store(true);
}

}  // namespace

// Calls after the first do nothing; concurrent callers wait until install has finished.
void NSURLSessionZUDNetwork::setupZUDNetworkHook() { std::call_once(installOnce, install); }

bool NSURLSessionZUDNetwork::isHookInstalled() { return installed.load(); }

void NSURLSessionZUDNetwork::enableNetworkForProtocol(bool enable) { protocolSwitch.store(enable); }

std::string NSURLSessionZUDNetwork::zudNetworkTaskIdentifierWithTaskIdentifier(const NSURLSession* session,
                                                                               uint64_t taskIdentifier) {
    // The key is the session address and the task identifier, such as "0x1000_7" for task 7 of a
    // session at 0x1000; 64 bytes hold both.
    char key[64];
    std::snprintf(key, sizeof key, "%p_%lu", static_cast<const void*>(session), static_cast<unsigned long>(taskIdentifier));
    return key;
}

std::string NSURLSessionZUDNetwork::zudNetworkTaskIdentifierWithTask(const NSURLSession* session, const NSURLSessionTask& task) {
    return zudNetworkTaskIdentifierWithTaskIdentifier(session, task.taskIdentifier());
}

bool NSURLSessionZUDNetwork::isMonitoredSession(const NSURLSession& session) {
    auto delegate = session.delegate();
    // A session without a delegate fails both casts and is not monitored.
    return dynamic_cast<ZUDNetworkProxy*>(delegate.get()) || dynamic_cast<ZUDSessionDelgate*>(delegate.get());
}

void NSURLSessionZUDNetwork::createZUDNetworkTask(const NSURLSession& session, uint64_t taskIdentifier) {
    // The task manager becomes the dispatch manager's delegate once, on the first announcement,
    // before that announcement's event is sent.
    static std::once_flag delegateOnce;
    std::call_once(delegateOnce, [] { ZUDNetworkDispachManager::setDelegate(ZUDNetworkTaskManager::shareInstance()); });
    ZUDNetworkDispachManager::sendEvent(ZUDNetworkEventTaskCreated,
                                        {Value(zudNetworkTaskIdentifierWithTaskIdentifier(&session, taskIdentifier))});
}
