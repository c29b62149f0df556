#pragma once
// The program's texts by string id as the dialogs and pages show them,
// with the platform's numbered inserts (%1!d!, %1!s!).

#include <initializer_list>
#include <string>

#include "platform/system/Message.h"

// Empty when the id has no text.
std::string StringText(UINT id);
std::u16string StringTextW(UINT id);
// Empty when the inserts do not fit the text.
std::string FormattedStringText(UINT id, std::initializer_list<platform::MessageInsert> inserts);
