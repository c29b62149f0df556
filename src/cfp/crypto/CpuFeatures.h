#pragma once
// Run-time checks for the CPU instructions the digests can use.

namespace QOR_CFP {

struct CpuFeatures {
  bool sha = false;   // SHA-1/SHA-256 extensions (with SSSE3 and SSE4.1)
  bool avx2 = false;  // AVX2 with BMI1/BMI2, and the OS saves the YMM state
};

// Read once; constant afterwards.
const CpuFeatures& GetCpuFeatures();

}  // namespace QOR_CFP
