/*
 * Forwards to the worker pool: the scope sets the thread's hand-off flag and restores the value it
 * replaced, so scopes nest.
 */
#include <platform_dispatch/DispatchHandOff.h>

#include "WorkerPool.h"

using dispatch_detail::WorkerPool;

DispatchHandOffScope::DispatchHandOffScope() : previous_(WorkerPool::setHandingOff(true)) {}

DispatchHandOffScope::~DispatchHandOffScope() { WorkerPool::setHandingOff(previous_); }

void dispatch_hand_off_settle() { WorkerPool::shared().settleHandOff(); }

bool dispatch_hand_off_pending() { return WorkerPool::handOffPending(); }
