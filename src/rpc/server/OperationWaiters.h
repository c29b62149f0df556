#pragma once
// Who waits for which engine operation (and for "exit"), by name. A waiter
// is entered through a guard that takes it out however its handler leaves,
// and a completion stores its result and signals under the table's lock,
// so one that races the removal is dropped instead of writing into a
// frame that is gone.

#include <map>
#include <mutex>
#include <string>

#include "foundation/threads/SyncEvent.h"

class OperationWaiters {
 public:
  class Waiter {
   public:
    // Enters the waiter under `name` (replacing one entered before) with
    // its result preset; `withResult` false gives it no result slot.
    Waiter(OperationWaiters& table, const char* name, int preset, bool withResult = true);
    // Takes it out of the table when it is still there.
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Waits without a time limit; the result afterwards.
    int Wait();
    HANDLE Event() const { return event_.Handle(); }
    int Result();

   private:
    friend class OperationWaiters;
    OperationWaiters& table_;
    std::string name_;
    SyncEvent event_{true, false};
    int result_;
    bool withResult_;
  };

  // Stores the result (when the waiter has a slot), sets its event and
  // takes it out; false when nobody waits under the name.
  bool Complete(const char* name, int result);
  bool Has(const char* name);

 private:
  std::mutex lock_;
  std::map<std::string, Waiter*> waiters_;
};

// "lop_connect" ... "lop_wipe" for operations 1 to 7, else null.
const char* OperationWaiterName(int operation);
