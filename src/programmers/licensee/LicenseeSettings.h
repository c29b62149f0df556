#pragma once
// The two settings of the licensee plug-ins, DWORDs under HKEY_CURRENT_USER
// "Software\Orvanta\Driftwhale\Loader": "LicenseePluginIsolation" (1, the
// default: each plug-in runs in a host process of its own; 0 in this
// process) and "LicenseeAllowOutsidePaths" (0, the default: a plug-in path
// must stay inside its licensee's folder).

bool LicenseePluginIsolation();
bool LicenseeAllowOutsidePaths();
