#pragma once
// Turns the request monitor's network events into one record per task, and completed
// records into batches of "netperf" dictionaries posted as "kRUZORNetworkNotification".
// Requests to the kit's own hosts wait and leave with the next batch holding another host's
// record.
//
// Thread-safety: handleNetworkEvent is called on the dispatcher's queue and hops onto the
// manager's serial queue "com.zavez.zpknetworktaskmanager", where every record and table
// change runs; the notification is posted there too. isProcessing is an atomic, set on the
// task queue and cleared on the main queue; so is the flag of a queued pass. setSession may
// be called from any thread.
// Lifetime: the shared instance lives for the process; delayed work holds it weakly.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <monitoring_monitors/ZUDNetworkTask.h>
#include <monitoring_services/ZUDNetwrokEventProtocol.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_net/NSURLSession.h>

inline constexpr char kRUZORNetworkNotification[] = "kRUZORNetworkNotification";

class ZUDNetworkTaskManager : public ZUDNetwrokEventProtocol, public std::enable_shared_from_this<ZUDNetworkTaskManager> {
public:
    static const std::shared_ptr<ZUDNetworkTaskManager>& shareInstance();
    static const dispatch_queue_t& networkTaskManagerQueue();

    void handleNetworkEvent(int64_t type, const Value::Array& data) override;

    // The monitor's replacement shared session: its tasks' records are marked shared.
    void setSession(const NSURLSessionPtr& session);

    // Task queue only.
    void createTaskWithTaskIdentifierIfNoExist(const std::string& key);
    void handleSendDataEvent(const Value::Array& data);
    void handleReceiveDataEvent(const Value::Array& data);
    void handleDidWriteDataEvent(const Value::Array& data);
    void handleFinishDownloadEvent(const Value::Array& data);
    void handleMetricsEvent(const Value::Array& data);
    void handleInvalidEvent(const Value::Array& data);
    void handleCompleteEvent(const Value::Array& data);
    std::vector<std::string> completedTasks() const;
    void processCompletedTasks();
    // A pass after the batch delay, unless one is already scheduled.
    void dispatchMonitorNetwork();
    // A pass now (queued on the task queue, unless one is queued and has not started).
    void doDispatchMonitorNetwork();

    // For tests: the number of records in the table, read on the task queue.
    std::size_t recordCountForTesting();
    // For tests: an empty table, hosts seen and held-back dictionaries (on the task queue).
    void resetForTesting();

private:
    ZUDNetworkTask* record(const Value::Array& data);
    void attach(ZUDNetworkTask& record, const Value::Array& data);
    void takeOverRequestAndResponse(ZUDNetworkTask& record, const Value::Array& data);
    void takeOverStatus(ZUDNetworkTask& record, const Value::Array& data);

    std::atomic<bool> isProcessing_{false};
    std::atomic<bool> passQueued_{false};
    mutable std::mutex sessionLock_;
    NSURLSessionPtr session_;  // the replacement shared session, made once for the process
    std::map<std::string, ZUDNetworkTask> taskDic_;
    std::set<std::string> taskUrlSet_;
    std::vector<Value> taskLocalArray_;
};
