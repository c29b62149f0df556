#pragma once
// Logging routines of the database layer: the bytes of a record or answer
// as hex, 512 bytes a line, at the data-trace level (they carry user data).

#include <cstdint>

void dump_record_data(const char* function, const void* bytes, uint32_t length);
