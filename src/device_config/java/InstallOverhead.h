#pragma once
// Room an application takes on the device beyond its own bytes: 15 %.

#include <cstdint>

// size × 115 / 100, truncated, exact in 64 bits (a floating product gives
// 114 for 100).
constexpr uint64_t scaleForInstallOverhead(uint32_t size) { return uint64_t{size} * 115 / 100; }
