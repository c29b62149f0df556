#pragma once
// CRC-64 (reflected ECMA-182) and CRC-32 (reflected IEEE 802.3), least
// significant bit first. Long inputs are folded with carry-less multiplies
// where the processor has them; every path gives the same values.

#include <cstdint>

// CRC-64/XZ: starts from all ones and inverts the result.
uint64_t CalcCrc64(const void* data, uint32_t length);

// The same table without conditioning: starts from 0, no final inversion.
uint64_t CalcCrc64Plain(const void* data, uint32_t length);

// Runs bytes through the CRC-64 table from a running value, without
// conditioning: CalcCrc64 is ~UpdateCrc64(~0, ...), CalcCrc64Plain is
// UpdateCrc64(0, ...). Lets long inputs be summed in pieces.
uint64_t UpdateCrc64(uint64_t value, const void* data, uint32_t length);

// Runs bytes through the CRC-32 table from a running value, with no
// conditioning; callers choose it (standard CRC-32 starts from 0xFFFFFFFF
// and inverts the result, the backup file starts from 0).
uint32_t UpdateCrc32(uint32_t value, const void* data, uint32_t length);

// True when the carry-less multiply path is in use (the processor has
// PCLMULQDQ and SSE4.1 and the portable path is not forced).
bool CrcUsesCarrylessMultiply();

// Forces the portable table path (slicing by eight) in this process, or
// lets the run-time choice return; for tests that check both paths on a
// machine that has the instructions.
void SetCrcPortableOnly(bool portableOnly);
