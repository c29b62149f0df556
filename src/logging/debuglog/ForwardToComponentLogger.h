#pragma once
// Start-up of the program: every line of the device libraries' debug
// logger goes to the component log too ("Loader", priority 20).

// Sets the debug logger's level to 6 and installs the forwarding receiver;
// a second call changes nothing.
void ForwardDebugLogToComponentLogger();
