#pragma once
// Connects the foundation's logging hooks
// (foundation/diagnostics/LoggerHooks.h) to the levelled debug logger and
// the component logger. Runs while the program starts whenever this library
// is linked in, and again, harmlessly, when a logger is first used.

void InstallFoundationLoggerHooks();
