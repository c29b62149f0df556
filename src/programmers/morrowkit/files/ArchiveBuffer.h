#pragma once
// Looks at an archive of cods held in memory: whether it begins with a cod
// or a stored local header, a stored entry's name, and the entry count of
// its end record. Every read stays inside the buffer.

#include <cstddef>
#include <cstdint>

namespace morrowkit {

bool BufferStartsWithCod(const uint8_t* buffer, size_t size);
bool BufferStartsWithStoredEntry(const uint8_t* buffer, size_t size);
// The name of the stored entry the buffer begins with, cut to `capacity`
// - 1 characters and a NUL; false when there is none or no room.
bool StoredEntryName(const uint8_t* buffer, size_t size, char* name, size_t capacity);
// The entry count of the first end-of-central-directory record that fits
// (disks 0, both counts equal, directory offset plus size at the record);
// -1 for none.
int ArchiveEntryCount(const uint8_t* buffer, size_t size);

}  // namespace morrowkit
