/*
 * Works out elapsed times and keeps per-database results in a map sorted by name.
 */
#include "backup/loader/DatabaseProgress.h"

#include <cstring>
#include <iterator>

// From 1000 to 1500 gives 500; a smaller now gives the maximum.
uint32_t ElapsedTicks(uint32_t start, uint32_t now) { return now < start ? 0xFFFFFFFFu : now - start; }

void IDeviceDatabaseProgressImpl::update_elapsed(uint32_t now) {
  total_elapsed_ms = ElapsedTicks(operation_start_tick, now);
  database_elapsed_ms = ElapsedTicks(database_start_tick, now);
}

bool IDatabaseResultsImpl::get_result(uint32_t index, DatabaseResult& out) {
  if (index >= results_.size()) return false;
  out = std::next(results_.begin(), index)->second;
  return true;
}

DatabaseResult& IDatabaseResultsImpl::get_or_add_result(const char* name) {
  const std::string key = name ? name : "";
  auto found = results_.find(key);
  if (found != results_.end()) return found->second;
  // Map references survive later insertions, so callers may keep this one. Names are cut to 511
  // bytes, but keys stay whole.
  DatabaseResult& entry = results_[key];
  std::strncpy(entry.name, key.c_str(), sizeof(entry.name) - 1);
  return entry;
}
