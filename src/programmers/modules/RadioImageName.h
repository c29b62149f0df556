#pragma once
// The process-wide name (file name and extension) of the radio image file
// that a package-side radio module read last; empty until one is read. The
// radio and ghost modules take their names from it.

#include <string>

std::string GetRadioImageName();
void SetRadioImageName(const std::string& name);
