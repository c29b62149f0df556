/*
 * Builds a simulator database in memory from nothing but an id and a record count, so benchmarks
 * that ask for the same pair work on identical bytes.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devsim/desktop/DatabaseStore.h"

// A database of the benchmarks' shape: records of ten 96-byte fields.
inline devsim::SimDatabase MakeBenchDatabase(uint16_t id, int records) {
  devsim::SimDatabase db;
  db.id = id;
  db.name = "Bench " + std::to_string(id);
  db.records.resize(records);
  for (int r = 0; r < records; ++r) {
    devsim::SimRecord& rec = db.records[r];
    rec.handle = static_cast<uint16_t>(r + 1);
    // The id sits above bit 20, so uids differ between databases as long as each has at most
    // 1,048,576 records: id 2, record 5 gives 0x200005.
    rec.uid = static_cast<uint32_t>(id << 20 | r);
    rec.version = 1;
    for (uint8_t f = 1; f <= 10; ++f) rec.fields.push_back({f, std::vector<uint8_t>(96, static_cast<uint8_t>('a' + f))});
  }
  return db;
}
