#pragma once
// The serial programmer library's numbered messages as the program's own
// texts: the message table (library id to string id), the typed inserts of
// each text, and the rewrite of old device models' program names.

#include <cstdint>
#include <string>
#include <vector>

#include "flintmark/FlintmarkAbi.h"

// The string id of a message, 0 when the table has none.
int FindIntelMessageString(uint32_t messageId);

// Whether the id has a text. The inserts its text names are read from
// `arguments` (which has no count of its own), each typed by its spec; a
// text insert must be readable within 2048 characters. When formatting
// fails `out` stays empty. withSuffix appends " [I:%08X]".
bool GetIntelMessageText(std::string* out, uint32_t messageId, const FlintmarkMessageArgument* arguments,
                         bool withSuffix);

// One old device model: the program file its messages name and the OS
// image file shown in its place.
struct OldModelName {
  std::string programFile;
  std::string osImageFile;
};
// The table ships without rows; the first row whose program file occurs in
// a text rewrites its first occurrence.
void SetOldModelNames(std::vector<OldModelName> rows);
