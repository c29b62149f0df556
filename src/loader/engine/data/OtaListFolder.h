#pragma once
// The folder of the over-the-air applications list: the list names the
// user's applications, so it goes in a new owner-only folder (mkdtemp) in
// the temporary folder.

#include <string>

// The new folder's path, or "" when none could be made.
std::string MakeOtaListFolder();
