#pragma once
// Whether a file replaces the device's module of the same name. A version
// whose high word is all ones is a CRC standing in for one: it only tells
// whether two images are the same.

#include <cstdint>

namespace flintmark {

bool NewFileWins(uint64_t deviceVersion, uint64_t fileVersion);

}  // namespace flintmark
