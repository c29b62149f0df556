/*
 * Turns dotted text, packed numbers and hardware ids into up to eight 16-bit parts, then compares
 * and prints them. A hardware id occupies the first two parts and is marked by isHardwareId_.
 * partCount_ says how many parts are stored, significantCount_ how many of them take part in
 * comparisons. Set and SetPacked rebuild text_ through Format, while Assign keeps the caller's
 * text. Compare can answer that two values have no order, so sorted containers need the separate
 * ModuleVersionKeyLess.
 */
#include "programmers/modules/ModuleVersion.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

// Works on a copy, where each dot is overwritten with a terminator so that a piece ends there.
// "4.2b.1" gives the parts 4, 2, 1 and the letters 0, 2, 0.
int ParseVersionString(const char* text, uint16_t* parts, uint8_t* letters, int maximum, int base) {
  if (!text || maximum <= 0) return 0;
  std::string scratch(text);
  char* piece = scratch.data();
  int count = 0;
  while (count < maximum) {
    char* dot = std::strchr(piece, '.');
    if (dot) *dot = '\0';
    char* end = piece;
    unsigned long number = std::strtoul(piece, &end, base);
    // A piece without digits ends the parsing and keeps what came before: "5..1" yields one part.
    if (end == piece) break;
    // Larger numbers wrap: 70000 is stored as 4464.
    parts[count] = static_cast<uint16_t>(number & 0xFFFF);
    if (letters) {
      while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
      unsigned char c = static_cast<unsigned char>(*end);
      letters[count] = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 0x60)
                       : (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 0x40)
                                                : 0;
    }
    ++count;
    if (!dot) break;
    piece = dot + 1;
  }
  return count;
}

ModuleVersion::ModuleVersion(const char* text, int significantCount) { Assign(text, significantCount); }

ModuleVersion ModuleVersion::FromPacked(uint32_t packed, int significantCount) {
  ModuleVersion v;
  v.SetPacked(packed, significantCount);
  return v;
}

// High 0x00040002 and low 0x00010064 give 4.2.1.100.
ModuleVersion ModuleVersion::FromDwords(uint32_t low, uint32_t high, int significantCount) {
  ModuleVersion v;
  v.Set(static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high), static_cast<uint16_t>(low >> 16),
        static_cast<uint16_t>(low), significantCount);
  return v;
}

void ModuleVersion::Assign(const char* text, int significantCount) {
  if (!text) {
    text_.clear();
    partCount_ = significantCount_ = 0;
    return;
  }
  // Parse comes first because for "0x" text it writes its own form into text_. "0x1a2b" would
  // become "0x00001A2B", and the next line puts the caller's spelling back.
  Parse(text, significantCount);
  text_ = text;
}

void ModuleVersion::Parse(const char* text, int significantCount) {
  std::memset(partLetters_, 0, sizeof partLetters_);
  if (text[0] == '0' && text[1] == 'x') {
    // "0x04001503" is split into the halves 0x0400 and 0x1503.
    unsigned long id = std::strtoul(text + 2, nullptr, 16);
    parts_[0] = static_cast<uint16_t>((id >> 16) & 0xFFFF);
    parts_[1] = static_cast<uint16_t>(id & 0xFFFF);
    isHardwareId_ = true;
    partCount_ = significantCount_ = 2;
    Format(&text_, -1, kAllParts | kHardwareIdHex);
    return;
  }
  partCount_ = ParseVersionString(text, parts_, partLetters_, kMaxParts, 10);
  // -1 makes every parsed part significant. Other counts are capped by what was read, so 3 asked
  // of "4.2" gives 2.
  significantCount_ = significantCount == -1 ? partCount_ : std::min(significantCount, partCount_);
  if (significantCount_ < 0) significantCount_ = 0;
  isHardwareId_ = false;
}

void ModuleVersion::Set(uint16_t part1, uint16_t part2, uint16_t part3, uint16_t part4, int significantCount) {
  std::memset(partLetters_, 0, sizeof partLetters_);
  // An all-ones upper half marks a hardware id, whose halves are then the last two arguments;
  // significantCount is ignored for it.
  if (part1 == 0xFFFF && part2 == 0xFFFF) {
    isHardwareId_ = true;
    parts_[0] = part3;
    parts_[1] = part4;
    partCount_ = significantCount_ = 2;
  } else {
    isHardwareId_ = false;
    parts_[0] = part1;
    parts_[1] = part2;
    parts_[2] = part3;
    parts_[3] = part4;
    partCount_ = 4;
    significantCount_ = significantCount < 1 ? 4 : std::min(significantCount, 4);
  }
  Format(&text_, -1, kAllParts | kHardwareIdHex);
}

void ModuleVersion::SetPacked(uint32_t packed, int significantCount) {
  std::memset(partLetters_, 0, sizeof partLetters_);
  // The highest byte is the first part: 0x04020164 becomes 4.2.1.100.
  for (int i = 0; i < 4; ++i) parts_[i] = static_cast<uint16_t>((packed >> (24 - 8 * i)) & 0xFF);
  partCount_ = 4;
  significantCount_ = significantCount < 1 ? 4 : std::min(significantCount, 4);
  Format(&text_, -1, kAllParts | kHardwareIdHex);
}

// The result describes this value against the other. A part outranks its letter, so 4.3 is newer
// than 4.2b. Extra parts count only when they are not zero: 4.2 equals 4.2.0 but is older than
// 4.2.1.
int ModuleVersion::CompareParts(const ModuleVersion& other) const {
  int shared = std::min(significantCount_, other.significantCount_);
  for (int i = 0; i < shared; ++i) {
    if (parts_[i] != other.parts_[i]) return parts_[i] > other.parts_[i] ? kNewer : kOlder;
    if (partLetters_[i] != other.partLetters_[i]) return partLetters_[i] > other.partLetters_[i] ? kNewer : kOlder;
  }
  for (int i = shared; i < significantCount_; ++i)
    if (parts_[i] != 0) return kNewer;
  for (int i = shared; i < other.significantCount_; ++i)
    if (other.parts_[i] != 0) return kOlder;
  return kEqual;
}

// Values without significant parts can only be equal by text or not comparable. Two hardware ids
// are likewise equal or not comparable, never older or newer. A hardware id against a version with
// significant parts is the older one, whatever the numbers.
int ModuleVersion::Compare(const ModuleVersion& other) const {
  if (significantCount_ == 0 && other.significantCount_ == 0) return text_ == other.text_ ? kEqual : kNotComparable;
  int parts = CompareParts(other);
  if (isHardwareId_ && other.isHardwareId_) return parts == kEqual ? kEqual : kNotComparable;
  if (isHardwareId_) return other.significantCount_ > 0 ? kOlder : kNewer;
  if (other.isHardwareId_) return significantCount_ > 0 ? kNewer : kOlder;
  return parts;
}

// Also true for values that cannot be compared, for which IsLess is true as well.
bool ModuleVersion::IsAtLeast(const ModuleVersion& other) const { return Compare(other) != kOlder; }

bool ModuleVersion::Equals(const ModuleVersion& other) const { return Compare(other) == kEqual; }

bool ModuleVersion::IsLess(const ModuleVersion& other) const {
  int c = Compare(other);
  return c == kOlder || c == kNotComparable;
}

void ModuleVersion::Format(std::string* out, int count, int flags) const {
  char piece[24];
  out->clear();
  // The mask has a group for each stored part: four parts with two significant print as
  // "ffff.ffff.0000.0000".
  if (flags & kMask) {
    for (int i = 0; i < partCount_; ++i) {
      if (i) out->push_back('.');
      out->append(i < significantCount_ ? "ffff" : "0000");
    }
    return;
  }
  if (isHardwareId_) {
    if (flags & kHardwareIdHex)
      std::snprintf(piece, sizeof piece, "0x%08X", (static_cast<unsigned>(parts_[0]) << 16) | parts_[1]);
    else
      std::snprintf(piece, sizeof piece, "%04X %04X", parts_[0], parts_[1]);
    out->assign(piece);
    return;
  }
  // out has been cleared by now, so it must not be text_ itself here. The setters that pass text_
  // have just stored two or four parts and do not get this far.
  if (partCount_ == 0) {
    *out = text_;
    return;
  }
  int n = count < 0 ? ((flags & kAllParts) ? partCount_ : significantCount_) : count;
  n = std::min(n, partCount_);
  if (flags & kDropTrailingZeros)
    while (n > 0 && parts_[n - 1] == 0) --n;
  n = std::max(n, 1);
  n = std::min(n, partCount_);
  for (int i = 0; i < n; ++i) {
    if (i) out->push_back('.');
    std::snprintf(piece, sizeof piece, "%d", parts_[i]);
    out->append(piece);
    // Letters are stored as 1 to 26 without their case, so "4.2B" prints as "4.2b".
    if (partLetters_[i] && !(flags & kNoLetters)) out->push_back(static_cast<char>(partLetters_[i] + 0x60));
  }
}

std::string ModuleVersion::Format(int count, int flags) const {
  std::string out;
  Format(&out, count, flags);
  return out;
}

namespace {

// Values without significant parts first (by text), then hardware ids (by
// their two halves), then versions (by zero-padded parts and letters).
int KeyClass(const ModuleVersion& v) {
  if (v.SignificantCount() == 0) return 0;
  return v.IsHardwareId() ? 1 : 2;
}

}  // namespace

bool ModuleVersionKeyLess::operator()(const ModuleVersion& a, const ModuleVersion& b) const {
  int ca = KeyClass(a), cb = KeyClass(b);
  if (ca != cb) return ca < cb;
  if (ca == 0) return a.Text() < b.Text();
  if (ca == 1) {
    if (a.Part(0) != b.Part(0)) return a.Part(0) < b.Part(0);
    return a.Part(1) < b.Part(1);
  }
  // Positions past the significant parts read as 0 on either side, so 4.2 and 4.2.0 are the same
  // key and a set holds only one of them.
  for (int i = 0; i < ModuleVersion::kMaxParts; ++i) {
    uint16_t pa = i < a.SignificantCount() ? a.Part(i) : 0;
    uint16_t pb = i < b.SignificantCount() ? b.Part(i) : 0;
    if (pa != pb) return pa < pb;
    uint8_t la = i < a.SignificantCount() ? a.PartLetter(i) : 0;
    uint8_t lb = i < b.SignificantCount() ? b.PartLetter(i) : 0;
    if (la != lb) return la < lb;
  }
  return false;
}
