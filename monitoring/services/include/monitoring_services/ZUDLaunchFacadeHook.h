#pragma once
// How the core, which sits below the monitors, makes sure the monitors' launch facade exists
// when it starts: the monitors install the facade's maker at class load; the core calls it.
// Without one installed (a program without the monitors) the call does nothing. Any thread.

using ZUDLaunchFacadeMaker = void (*)();

// Installs the maker (nullptr removes it).
void ZUDSetLaunchFacadeMaker(ZUDLaunchFacadeMaker maker);
// Calls the installed maker, if any.
void ZUDEnsureLaunchFacade();
