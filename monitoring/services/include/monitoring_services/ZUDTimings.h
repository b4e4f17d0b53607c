#pragma once
// The kit's fixed delays, in seconds, in one table that tests may shorten. Readers take a
// copy of the whole table; any thread.

struct ZUDTimings {
    // How long uploads stay suspended after ten failed answers in a row.
    double uploadSuspension = 600;
    // A restored configuration older than its refresh period is fetched again after this.
    double staleConfigRefetch = 5;
    // The log uploader's scan timer.
    double uploaderInterval = 10;
    // The log writer's check of open files.
    double writerInterval = 30;
    // The out-of-memory sampling log's timer.
    double outOfMemoryLogInterval = 60;
    // Work the start-up defers (the crash side's statistics start, the facade's late steps).
    double startDelay = 2;
    // The performance side's statistics log opens its second file and uploads the first.
    double statisticsRotation = 600;
    // Idle time after which one of the kit's requests fails: nothing waits on a silent host
    // for ever.
    double requestTimeout = 60;
    // The network monitor gathers metrics and invalidation events this long before a pass.
    double networkBatchDelay = 2;

    static ZUDTimings current();
    static void setForTesting(const ZUDTimings& timings);
    // Back to the defaults above.
    static void resetForTesting();
};
