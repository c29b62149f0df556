#pragma once
// Where a licensee's "deviceProgrammer" text points. "\" is a separator;
// "X.dll" stands for "libX.so". A relative path is taken under the folder
// of the licensee.xml and, with links resolved, must stay inside it. An
// absolute path or one with a drive letter is refused unless outside paths
// are allowed, and then used as it is.

#include <string>

// True with the path; false with the reason when the path is refused.
bool ResolveLicenseePluginPath(const std::string& licenseeFolder, const std::string& text, bool allowOutside,
                               std::string* path, std::string* reason);
