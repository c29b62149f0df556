/*
 * Lets a handler block until an operation is completed under its name. The table's lock guards
 * both the map and the stored results.
 */
#include "rpc/server/OperationWaiters.h"

OperationWaiters::Waiter::Waiter(OperationWaiters& table, const char* name, int preset, bool withResult)
    : table_(table), name_(name ? name : ""), result_(preset), withResult_(withResult) {
  // Reset before the waiter enters the table, so a completion that comes at once is not wiped out.
  event_.Reset();
  std::lock_guard<std::mutex> hold(table_.lock_);
  table_.waiters_[name_] = this;
}

OperationWaiters::Waiter::~Waiter() {
  std::lock_guard<std::mutex> hold(table_.lock_);
  auto found = table_.waiters_.find(name_);
  // A later waiter may have replaced this one under the same name; its entry must stay.
  if (found != table_.waiters_.end() && found->second == this) table_.waiters_.erase(found);
}

int OperationWaiters::Waiter::Wait() {
  event_.Wait(~uint64_t{0});
  return Result();
}

int OperationWaiters::Waiter::Result() {
  std::lock_guard<std::mutex> hold(table_.lock_);
  return result_;
}

bool OperationWaiters::Complete(const char* name, int result) {
  if (!name) return false;
  std::lock_guard<std::mutex> hold(lock_);
  auto found = waiters_.find(name);
  if (found == waiters_.end()) return false;
  Waiter* waiter = found->second;
  // Without a slot the preset stays, and Result returns it.
  if (waiter->withResult_) waiter->result_ = result;
  waiter->event_.Set();
  waiters_.erase(found);
  return true;
}

bool OperationWaiters::Has(const char* name) {
  std::lock_guard<std::mutex> hold(lock_);
  return name && waiters_.count(name) != 0;
}

const char* OperationWaiterName(int operation) {
  static const char* const kNames[] = {"lop_connect", "lop_readcfg",   "lop_cachepkgs", "lop_loadpkgs",
                                       "lop_backupcfg", "lop_writecfg", "lop_wipe"};
  // 1 gives "lop_connect" and 7 "lop_wipe"; 0 or 8 gives null, which Complete and Has answer with
  // false.
  return operation >= 1 && operation <= 7 ? kNames[operation - 1] : nullptr;
}
