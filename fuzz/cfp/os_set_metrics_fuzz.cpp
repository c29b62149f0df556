// Arbitrary bytes as OS metrics (first byte picks the length form), then
// kernel and application metrics from the same bytes, every lookup and the
// report.

#include <cstddef>
#include <cstdint>

#include "FuzzNotifier.h"
#include "cfp/model/metrics/FileSystemHeader.h"
#include "cfp/model/metrics/OS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool ownLength = data[0] & 1;
  const uint8_t* record = data + 1;
  const size_t available = size - 1;
  QOR_CFP::OS os;
  os.SetMetrics(record, ownLength ? QOR_CFP::OS::kOwnLength : static_cast<uint32_t>(available), nullptr, available);
  os.SetKernelMetrics(record, QOR_CFP::OS::kOwnLength, available);
  os.SetAppMetricsRaw(record, available);
  if (const char* package = os.GetPackageVersion()) (void)package[0];
  for (int i = 0; i < 200 && os.GetHWVEntry(i); ++i) {
  }
  uint32_t value = 0;
  uint8_t style = 0;
  for (uint16_t kind = 0; kind < 14; ++kind) (void)os.FindVersion(kind, value, style);
  QOR_CFP::FileSystemHeader header;
  header.SetFSCodeVersion(0x04000000);
  (void)os.CheckFileSystem(header);
  (void)os.GetCompanionOffset(0, 0x1000, value);
  FuzzNotifier notifier;
  os.Dump(&notifier, 2, "OS");
  return 0;
}
