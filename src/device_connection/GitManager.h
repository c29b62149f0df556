#pragma once
// The process-wide holder of the COM global interface table: interfaces
// pass between threads only as cookies of it. Every user holds one use for
// its lifetime; the table goes when the last use does.

#include "platform/com/Unknown.h"

struct IGlobalInterfaceTable;

class git_manager {
 public:
  static void acquire();
  static void release();
  // Each logs its failure line and gives the HRESULT.
  static HRESULT add_object(IUnknown* object, REFIID iid, DWORD* cookie);
  static HRESULT get_object(DWORD cookie, REFIID iid, void** out);
  static HRESULT remove_object(DWORD cookie);
  static bool has_table();
};

// The transport unit's names for the same holder.
void initialize_git();
void uninitialize_git();
HRESULT add_object_to_git(IUnknown* object, REFIID iid, DWORD* cookie);
HRESULT get_object_from_git(DWORD cookie, REFIID iid, void** out);
HRESULT remove_object_from_git(DWORD cookie);
