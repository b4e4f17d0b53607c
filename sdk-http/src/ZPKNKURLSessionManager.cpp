/*
 * Implements the monitoring kit's session manager and its per-task records on top of the shared
 * manager core. The constructor gives the core a JSON response serializer, the default security
 * policy and the process-wide reachability manager. The typed accessors downcast whatever the core
 * stores back to the kit's own classes. Both challenge handlers pick a disposition in the same
 * order: the caller's block when one is set, then the security policy for server-trust challenges,
 * then default handling. A request for a new body stream first asks the core and only then falls
 * back to a copy of a multipart body.
 */
#include <sdk_http/ZPKNKURLSessionManager.h>

#include <networking/NKMultipartBodyStream.h>
#include <platform_foundation/NSFoundationVersion.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_net/NSURLProtectionSpace.h>
#include <sdk_http/ZPKNKMultipartFormData.h>
#include <sdk_http/ZPKNKURLResponseSerialization.h>

void ZPKNKSafeTaskCreation(const std::function<void()>& block) {
    // Below the iOS 8.0 Foundation version every creation block passes through one serial queue,
    // so two tasks are never created at once; from that version on the block runs directly on the
    // caller's thread.
    if (NSFoundationVersionNumber() < NSFoundationVersionNumber_iOS_8_0) {
        // A function-local static: the queue is made once, on first use, shared by every later
        // caller and never released.
        static const dispatch_queue_t queue =
            dispatch_queue_create("com.netkit.networking.session.manager.creation", DISPATCH_QUEUE_SERIAL);
        // dispatch_sync makes the caller wait until the block has run, so whatever the block
        // created exists by the time this returns.
        dispatch_sync(queue, block);
    } else {
        block();
    }
}

namespace {

// A fresh copy of the request's body stream when it is one that can be copied and sent whole
// again (a multipart body stream of either stack); nullptr otherwise.
std::shared_ptr<NSInputStream> copyOfBodyStream(const NSURLRequestPtr& request) {
    // A null request or a request without a body stream gives nullptr here, and the cast below
    // then fails too, so the function returns nullptr.
    std::shared_ptr<NSInputStream> stream = request ? request->HTTPBodyStream() : nullptr;
    auto core = std::dynamic_pointer_cast<NKMultipartBodyStreamCore>(stream);
    // A part that cannot be read again, such as a caller's own input stream, blocks any copy; the
    // redirect test expects such an upload to fail rather than send a short body.
    if (!core || !core->readsEveryPartAgain()) return nullptr;
    // Each stack's own copy() is used, so the copy keeps the class of the original stream; a core
    // stream of neither class gives nullptr.
    if (auto multipart = std::dynamic_pointer_cast<ZPKNKMultipartBodyStream>(stream)) return multipart->copy();
    if (auto multipart = std::dynamic_pointer_cast<NKMultipartBodyStream>(stream)) return multipart->copy();
    return nullptr;
}

}  // namespace

// --- task records --------------------------------------------------------------------------

ZPKNKURLSessionManagerTaskDelegate::Ptr ZPKNKURLSessionManagerTaskDelegate::delegateWithTask(
    const NSURLSessionTaskPtr& task) {
    auto delegate = std::make_shared<ZPKNKURLSessionManagerTaskDelegate>();
    // The OS check is made once, when the record is created, and setUp keeps the result for the
    // whole life of the task.
    delegate->setUp(task, NSProcessInfo::processInfo()->isOperatingSystemAtLeastVersion({9, 0, 0}));
    return delegate;
}

std::shared_ptr<ZPKNKURLSessionManager> ZPKNKURLSessionManagerTaskDelegate::manager() const {
    // An unchecked downcast: it assumes the record's manager is a ZPKNKURLSessionManager, which
    // holds for records made by this manager's makeTaskDelegate.
    return std::static_pointer_cast<ZPKNKURLSessionManager>(managerCore());
}

dispatch_queue_t ZPKNKURLSessionManagerTaskDelegate::processingQueue() {
    // The queue and the group are keyed by this class, so every record of this family shares the
    // same ones.
    return NKSessionFamilyQueues<ZPKNKURLSessionManagerTaskDelegate>::processingQueue();
}

dispatch_group_t ZPKNKURLSessionManagerTaskDelegate::sharedCompletionGroup() {
    return NKSessionFamilyQueues<ZPKNKURLSessionManagerTaskDelegate>::completionGroup();
}

// --- manager -------------------------------------------------------------------------------

ZPKNKURLSessionManager::Ptr ZPKNKURLSessionManager::manager(NSURLSessionConfigurationPtr configuration) {
    return makeStarted<ZPKNKURLSessionManager>(std::move(configuration));
}

ZPKNKURLSessionManager::ZPKNKURLSessionManager(NSURLSessionConfigurationPtr configuration)
    : NKURLSessionManagerCore(std::move(configuration), ZPKNKJSONResponseSerializer::serializer(),
                              ZPKNKSecurityPolicy::defaultPolicy(), ZPKNKNetworkReachabilityManager::sharedManager()) {}

// An unchecked downcast; it relies on the stored policy having come in through the typed setter
// below.
ZPKNKSecurityPolicy::Ptr ZPKNKURLSessionManager::securityPolicy() const {
    return std::static_pointer_cast<ZPKNKSecurityPolicy>(securityPolicyCore());
}

void ZPKNKURLSessionManager::setSecurityPolicy(ZPKNKSecurityPolicy::Ptr policy) { storeSecurityPolicy(std::move(policy)); }

ZPKNKNetworkReachabilityManager::Ptr ZPKNKURLSessionManager::reachabilityManager() const {
    return std::static_pointer_cast<ZPKNKNetworkReachabilityManager>(reachabilityManagerCore());
}

void ZPKNKURLSessionManager::setReachabilityManager(ZPKNKNetworkReachabilityManager::Ptr manager) {
    storeReachabilityManager(std::move(manager));
}

ZPKNKURLSessionManager::TaskDelegatePtr ZPKNKURLSessionManager::delegateForTask(const NSURLSessionTaskPtr& task) const {
    return std::static_pointer_cast<ZPKNKURLSessionManagerTaskDelegate>(delegateCoreForTask(task));
}

void ZPKNKURLSessionManager::setTaskDidReceiveAuthenticationChallengeBlock(
    TaskDidReceiveAuthenticationChallengeBlock block) {
    // The block is stored through storeBlock and read back through copyBlock in
    // taskDidReceiveChallenge, so it can be replaced while a challenge is being handled.
    storeBlock(taskDidReceiveAuthenticationChallenge_, std::move(block));
}

ZPKNKURLSessionManager::Ptr ZPKNKURLSessionManager::copy() {
    // Only the configuration is passed on; makeStarted builds and starts a separate session over
    // it.
    return makeStarted<ZPKNKURLSessionManager>(session()->configuration());
}

// For example, with the flag on and a configuration identifier this returns 4. Without an
// identifier it returns 1 even with the flag on, and so does the flag off.
int ZPKNKURLSessionManager::fileUploadTaskAttempts() const {
    // Background sessions (those with an identifier) get up to three more attempts.
    return attemptsToRecreateUploadTasksForBackgroundSessions() && sessionConfiguration()->identifier() ? 4 : 1;
}

void ZPKNKURLSessionManager::didReceiveChallenge(const NSURLSessionPtr& session,
                                                 const NSURLAuthenticationChallengePtr& challenge,
                                                 ChallengeCompletion completion) {
    // Any authentication method other than server trust, when no block is set, ends in default
    // handling.
    NSURLSessionAuthChallengeDisposition disposition = NSURLSessionAuthChallengePerformDefaultHandling;
    NSURLCredentialPtr credential;
    if (auto block = sessionChallengeBlock()) {
        disposition = block(session, challenge, &credential);
    } else if (challenge->protectionSpace()->authenticationMethod() == NSURLAuthenticationMethodServerTrust) {
        // Accepted with a credential gives UseCredential; accepted without one falls back to
        // default handling. The task-level handler below instead answers UseCredential in both
        // cases.
        if (policyAcceptsServerTrust(challenge, &credential)) {
            disposition = credential ? NSURLSessionAuthChallengeUseCredential
                                     : NSURLSessionAuthChallengePerformDefaultHandling;
        } else {
            disposition = NSURLSessionAuthChallengeCancelAuthenticationChallenge;
        }
    }
    // The credential stays null unless the block or the policy filled it in.
    if (completion) completion(disposition, credential);
}

void ZPKNKURLSessionManager::taskDidReceiveChallenge(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                                     const NSURLAuthenticationChallengePtr& challenge,
                                                     ChallengeCompletion completion) {
    NSURLSessionAuthChallengeDisposition disposition = NSURLSessionAuthChallengePerformDefaultHandling;
    NSURLCredentialPtr credential;
    if (auto block = copyBlock(taskDidReceiveAuthenticationChallenge_)) {
        disposition = block(session, task, challenge, &credential);
    } else if (challenge->protectionSpace()->authenticationMethod() == NSURLAuthenticationMethodServerTrust) {
        // Here UseCredential is answered even when the policy left the credential null.
        disposition = policyAcceptsServerTrust(challenge, &credential)
                          ? NSURLSessionAuthChallengeUseCredential
                          : NSURLSessionAuthChallengeCancelAuthenticationChallenge;
    }
    if (completion) completion(disposition, credential);
}

void ZPKNKURLSessionManager::taskNeedNewBodyStream(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                                   std::function<void(std::shared_ptr<NSInputStream>)> completion) {
    // The core answers first (the caller's callback stream). The wrapper only fills the gap, and
    // it captures the task's shared_ptr so the task stays alive until the core calls back.
    NKURLSessionManagerCore::taskNeedNewBodyStream(
        session, task, [task, completion = std::move(completion)](std::shared_ptr<NSInputStream> stream) {
            // The fallback reads the task's original request, whose body is the multipart stream
            // the upload was built with.
            if (!stream) stream = copyOfBodyStream(task->originalRequest());
            if (completion) completion(std::move(stream));
        });
}
