// Arbitrary bytes as the UMP header of a GET_UMP_INFO reply.

#include <cstddef>
#include <cstdint>

#include "cfp/ramloader/UMPPartition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QOR_CFP::UMPPartition record;
  if (record.Fill(1, 2, 3, data, size) == 0) {
    QOR_CFP::UMPPartitionList list;
    list.Add(record);
    list.Add(record);
  }
  return 0;
}
