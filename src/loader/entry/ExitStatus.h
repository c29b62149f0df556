#pragma once
// From the engine's results to the process's exit status.

// The result of the wizards and the two servers: 0 -> 0, 6 or 4100 -> 1,
// 7 or 4020 -> 3, anything else -> 2.
int FrontEndResult(int engineResult);

// The process status of a result: 0-255 unchanged, the version check's
// 256-265 as 64-73, -1 as 255 and anything else as 2 (`unusual` set).
int ProcessExitStatus(int result, bool* unusual = nullptr);
