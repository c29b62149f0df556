#pragma once
// The string-table ids of the engine's task captions (which the engine
// keeps beside its task ids) and result messages, and the loading of a
// result message.

#include <string>

#include "loader/engine/LoaderTaskCaptions.h"

// The message of an engine result code; 0 for a code without a message of
// its own (0, 6, 7 and others: the caller words its own default).
int GetResultStringId(int resultCode);

// The text of a string id from the language resources, the maker's web
// address put into the message that names it; empty when the id has no
// text or its inserts do not match.
std::string LoadResultText(int stringId);
