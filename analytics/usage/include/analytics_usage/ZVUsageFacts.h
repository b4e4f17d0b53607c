#pragma once
// What the store, the records and the packaging read of the classes that drive them: the
// engine's current session id and application state, the session watcher's launch time, the
// super and pre properties of the property store, and the app settings holder's scenario
// test and wrapper type and version. Those classes install their readers when they are
// created; a reader not installed answers as a process with none of them would (no session,
// state 0, launch time 0, no properties, no scenario, no wrapper).
//
// Thread safety: `install` and the readers may be called from any thread. A reader runs on
// the calling thread, outside every lock of this kit's store, so an installed reader may take
// its owner's lock (lock order: the owner, then the store). Installed readers stay for the
// process; installing again replaces the slots the argument fills and leaves the others.

#include <cstdint>
#include <functional>
#include <string>

#include <platform_runtime/Value.h>

class ZVUsageFacts {
public:
    struct Readers {
        std::function<std::string()> sessionID;       // the engine's current session id
        std::function<int32_t()> engineState;         // 0 other, 1 active, 2 inactive, 3 background, 4, 5
        std::function<double()> launchTime;           // ms since 1970 of the last return to the foreground
        std::function<Value()> superProperties;       // dictionary (or Null)
        std::function<Value()> preProperties;         // dictionary (or Null)
        std::function<bool(int64_t query)> checkScenario;
        std::function<std::string()> wrapperType;
        std::function<std::string()> wrapperVersion;
    };

    static void install(Readers readers);

    static std::string sessionID();
    static int32_t engineState();
    static double launchTime();
    static Value superProperties();
    static Value preProperties();
    static bool checkScenario(int64_t query);
    static std::string wrapperType();
    static std::string wrapperVersion();
};
