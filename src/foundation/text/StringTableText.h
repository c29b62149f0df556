#pragma once
// Reads a string table kept as text: one "id<TAB>text" line per string, the
// id in decimal (1-65535), the text UTF-8 with C escapes (\n \r \t \\ \"
// \' \xHH). Empty lines and lines that begin with "#" are skipped; a "\r"
// before the line end is dropped.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/WinTypes.h"

// Fills `table` (emptied first) from `text`. False at the first bad line,
// with `table` empty and `error` (when given) naming the line and the fault.
bool ParseStringTableText(std::string_view text, std::map<UINT, std::u16string>* table, std::string* error);

// The same, leaving bad lines out: each is described ("line N: fault") in
// `skipped` when given, and the good lines are kept.
void ParseStringTableTextSkippingFaults(std::string_view text, std::map<UINT, std::u16string>* table,
                                        std::vector<std::string>* skipped);

// One text of the table's form (its escapes and UTF-8) into UTF-16; false
// with `fault` (when given) naming the problem, and `out` empty.
bool DecodeStringTableText(std::string_view text, std::u16string* out, std::string* fault);
