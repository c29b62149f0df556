#pragma once
// What an HKEY made by RegOpenKeyEx/RegCreateKeyEx points at, and the
// mapping of every HKEY (predefined roots included) to a key of the store.

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryStore.h"

struct HKEY__ {
  platform::RegistryStore::KeyId id;
  REGSAM access;
};

namespace platform {

// The store key and access rights behind `key`. The predefined roots have
// every right; HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes,
// made on first use.
LONG ResolveRegistryKey(RegistryStore& store, HKEY key, RegistryStore::KeyId* id, REGSAM* access);

}  // namespace platform
