#pragma once
// A byte count as the pages show sizes: whole kilobytes, rounded up, as
// "%d K".

#include <cstdint>
#include <string>

std::u16string FormatSizeKB(uint64_t bytes);
