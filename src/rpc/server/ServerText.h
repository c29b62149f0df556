#pragma once
// Texts between the wire (UTF-16) and the engine (the ANSI code page), and
// the key the package database files an item under.

#include <initializer_list>
#include <string>

#include "platform/core/Wipe.h"
#include "platform/system/Message.h"

std::string ToEngineText(const std::u16string& text);
std::u16string ToWireText(const std::string& text);
// The id in the form the package database keys its items in; false when
// that form cannot hold it (a near match never counts).
bool ToItemKey(const std::u16string& id, std::string* key);
// Long ids are narrowed with the processor's wide vectors where it has
// them (AVX2); off, the portable form runs (for tests of both).
void SetItemKeyAccelerationEnabled(bool enabled);

// A string-table text (empty when the table has none), and one with its
// inserts filled (empty when they do not match the text).
std::string ServerString(int id);
std::string FormatServerString(int id, std::initializer_list<platform::MessageInsert> inserts);

// A text holder that wipes what it held (passwords).
struct WipedText {
  std::string text;
  ~WipedText() { platform::WipeString(text); }
};
