#include <monitoring_services/ZUDNetworkDispachManager.h>

std::shared_ptr<const ZUDNetworkDispachEvent> ZUDNetworkDispachEvent::networkDispachEvent(int64_t type, Value::Array data) {
    return std::make_shared<const ZUDNetworkDispachEvent>(type, std::move(data));
}

ZUDNetworkDispachManager& ZUDNetworkDispachManager::shareInstance() {
    static ZUDNetworkDispachManager* instance = new ZUDNetworkDispachManager();  // lives for the process
    return *instance;
}

const dispatch_queue_t& ZUDNetworkDispachManager::zudNetworkDispachQueue() {
    static const dispatch_queue_t queue = dispatch_queue_create("com.zavez.zpknetworkdispachqueue", DISPATCH_QUEUE_SERIAL);
    return queue;
}

void ZUDNetworkDispachManager::sendEvent(int64_t type, Value::Array data) {
    auto& self = shareInstance();
    if (!checkValidEvent(type) || !self.isDispatchEvent_.load(std::memory_order_relaxed) ||
        !self.isNetworkConfig_.load(std::memory_order_relaxed))
        return;
    self.dispatchEvent(ZUDNetworkDispachEvent::networkDispachEvent(type, std::move(data)));
}

void ZUDNetworkDispachManager::setDelegate(const std::shared_ptr<ZUDNetwrokEventProtocol>& delegate) {
    auto& self = shareInstance();
    std::lock_guard lock(self.delegateLock_);
    self.delegate_ = delegate;
}

void ZUDNetworkDispachManager::enableSendEvent(bool enable) { shareInstance().isDispatchEvent_.store(enable); }
bool ZUDNetworkDispachManager::isEnableSendEvent() { return shareInstance().isDispatchEvent_.load(); }
void ZUDNetworkDispachManager::enableNetworkConfig(bool enable) { shareInstance().isNetworkConfig_.store(enable); }
bool ZUDNetworkDispachManager::isNetworkConfig() { return shareInstance().isNetworkConfig_.load(); }

void ZUDNetworkDispachManager::dispatchEvent(std::shared_ptr<const ZUDNetworkDispachEvent> event) {
    // An event sent while a delivery is queued and not yet begun joins it: a burst of events
    // (a request's data, metrics and completion) costs one queue block and one worker
    // wake-up, not one each. The block is queued under the lock, so once sendEvent returns a
    // block that delivers the event is on the queue (a later block there runs after it).
    std::lock_guard lock(pendingLock_);
    pending_.push_back(std::move(event));
    if (deliveryQueued_) return;
    deliveryQueued_ = true;
    dispatch_async(zudNetworkDispachQueue(), [this] { deliverPending(); });
}

void ZUDNetworkDispachManager::deliverPending() {
    std::vector<std::shared_ptr<const ZUDNetworkDispachEvent>> batch;
    {
        std::lock_guard lock(pendingLock_);
        batch.swap(pending_);
        deliveryQueued_ = false;
    }
    for (const auto& event : batch) processEvent(event);
}

void ZUDNetworkDispachManager::processEvent(const std::shared_ptr<const ZUDNetworkDispachEvent>& event) {
    if (!event || !checkValidEvent(event->eventType())) return;
    if (auto target = delegate()) target->handleNetworkEvent(event->eventType(), event->eventData());
}

std::shared_ptr<ZUDNetwrokEventProtocol> ZUDNetworkDispachManager::delegate() const {
    std::lock_guard lock(delegateLock_);
    return delegate_.lock();
}
