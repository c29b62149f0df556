/*
 * Writes a byte buffer to the debug log as numbered lines of lower-case hex between a begin and an
 * end line, and does nothing when the data-trace level is not accepted.
 */
#include "backup/records/RecordDataDump.h"

#include <string>

#include "logging/debuglog/DebugLog.h"

namespace {
constexpr int32_t kDataTraceLevel = 7;
constexpr uint32_t kChunk = 512;
}  // namespace

void dump_record_data(const char* function, const void* bytes, uint32_t length) {
  if (!DebugLogAccepts(kDataTraceLevel)) return;
  static const char digits[] = "0123456789abcdef";
  const auto* b = static_cast<const uint8_t*>(bytes);
  if (!b) length = 0;
  DebugLog(kDataTraceLevel, "[%s] Begin record data. [512 byte chunks]", function);
  std::string hex;
  // The extra round carries the remainder: 600 bytes give lines of 512 and 88 bytes, while 0 or
  // exactly 512 bytes end with a line holding only its number.
  for (uint32_t k = 1; k <= length / kChunk + 1; ++k) {
    const uint32_t start = (k - 1) * kChunk;
    const uint32_t n = length - start < kChunk ? length - start : kChunk;
    hex = "[" + std::to_string(k) + "] ";
    for (uint32_t i = 0; i < n; ++i) {
      hex.push_back(digits[b[start + i] >> 4]);
      hex.push_back(digits[b[start + i] & 15]);
    }
    // A whole chunk is longer than one formatted log line may be.
    DebugLogPutText(kDataTraceLevel, 0, 0, hex.c_str(), nullptr);
  }
  DebugLog(kDataTraceLevel, "[%s] end record data.", function);
}
