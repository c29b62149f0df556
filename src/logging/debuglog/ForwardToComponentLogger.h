#pragma once
// Sends every line of the levelled debug logger on to the component
// logger, so that the device libraries' lines land in the run's log file.

// Sets the debug logger's level to 6 (entry and exit traces) and installs
// the forwarding line handler: each line goes to the component logger under
// "Loader" with priority 20. Called once by the program entry; later calls
// change nothing.
void ForwardDebugLogToComponentLogger();
