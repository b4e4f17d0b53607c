#pragma once
// What a host program does between the app's end and its own: the analytics uploads still
// queued or running end, the answers still loading on the shared session are delivered, and
// what those answers queued on the main queue runs (a crash report's upload deletes its file
// there, so a report answered at the end is not sent again at the next launch); then the
// workers stop. All of it within kExitSettleTimeoutMs, the workers' stop within
// kWorkerStopTimeoutMs.
//
// Main thread, once, after AppHost::run returned.

void settleBeforeExit();
