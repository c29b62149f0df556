#pragma once
// The file name of a Java module: its name with ".cod" appended unless it
// already ends so (case ignored).

#include <string>

// Sets `text` and returns its characters; a null name leaves `text` as it
// was.
const char* ensureCodExtension(const char* name, std::string* text);
