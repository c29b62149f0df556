/*
 * Reads CPUID once and reduces its bits to two flags that the digest code can test; a query the
 * CPU does not support leaves the flags false.
 */
#include "cfp/crypto/CpuFeatures.h"

#include <cpuid.h>

#include <cstdint>

namespace QOR_CFP {
namespace {

CpuFeatures Detect() {
  CpuFeatures features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  const bool ssse3 = ecx & (1u << 9);
  const bool sse41 = ecx & (1u << 19);
  const bool osxsave = ecx & (1u << 27);
  const bool avx = ecx & (1u << 28);
  bool ymmSaved = false;
  // XGETBV faults unless the OSXSAVE bit is set, so that bit is tested before the instruction
  // runs.
  if (osxsave && avx) {
    uint32_t low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    ymmSaved = (low & 6) == 6;  // XMM and YMM state
  }
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return features;
  const bool bmi1 = ebx & (1u << 3);
  const bool avx2 = ebx & (1u << 5);
  const bool bmi2 = ebx & (1u << 8);
  const bool sha = ebx & (1u << 29);
  features.sha = sha && ssse3 && sse41;
  features.avx2 = avx2 && bmi1 && bmi2 && ymmSaved;
  return features;
}

}  // namespace

const CpuFeatures& GetCpuFeatures() {
  // The language runs this initialiser once, even when threads race here.
  static const CpuFeatures features = Detect();
  return features;
}

}  // namespace QOR_CFP
