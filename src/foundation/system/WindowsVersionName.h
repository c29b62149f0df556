#pragma once
// Readable name of the running system's version for the environment
// report, and the OLE DB providers installed on the machine.

#include <string>
#include <vector>

#include "foundation/fts/FtsUtilities.h"

// "Windows XP Home Edition Service Pack 2 x86"; empty when the version
// cannot be read. On a Linux host the system's own name and kernel stand
// where Windows would name its product.
std::u16string GetWindowsVersionName();

// Names of the OLE DB data sources; empty after any failure, which goes to
// the report callback at level 4.
std::vector<std::u16string> provider_list(fts::ReportCallback report);
