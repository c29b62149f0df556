/*
 * Reads name and address pairs from text into a list that can be searched by name. LoadFile brings
 * the whole file into a NUL-terminated buffer and passes it to Parse, which takes tokens
 * alternately as name and value. Entries add up over several calls, in the order read.
 */
#include "cfp/images/tables/ApiTable.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

namespace {

constexpr size_t kMaxName = 79;

bool IsSeparator(char c) { return c == ' ' || c == '\r' || c == '\n'; }
bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

int ApiTable::Parse(const char* text, uint32_t length) {
  if (text == nullptr || length == 0) return kFormatError;
  uint32_t pos = 0;
  // A NUL ends the text even before length is reached.
  auto atEnd = [&] { return pos >= length || text[pos] == '\0'; };
  // Reads one token up to the next separator (or the end) and steps over
  // exactly one separator, CR LF counting as one.
  auto token = [&](std::string& out, bool& printable) {
    out.clear();
    printable = true;
    while (!atEnd() && !IsSeparator(text[pos])) {
      if (!IsPrintable(static_cast<unsigned char>(text[pos]))) printable = false;
      // Characters beyond 79 are dropped but still stepped over, so the next token starts in the
      // right place.
      if (out.size() < kMaxName) out.push_back(text[pos]);
      ++pos;
    }
    if (!atEnd()) {
      if (text[pos] == '\r' && pos + 1 < length && text[pos + 1] == '\n') ++pos;
      ++pos;
    }
  };
  while (!atEnd()) {
    std::string name, value;
    bool nameOk, valueOk;
    token(name, nameOk);
    if (!nameOk) return kFormatError;
    // A blank line at the end also stops here, as an empty name. Elsewhere a doubled separator
    // yields an empty token, so two spaces between name and value are an error.
    if (atEnd()) break;  // a name without a value ends the text
    token(value, valueOk);
    if (!valueOk) return kFormatError;
    unsigned parsed = 0;
    // At most eight digits are read and the rest of the token is ignored: "1F" gives 31, and
    // "123456789" gives 0x12345678.
    if (value.empty() || std::sscanf(value.c_str(), "%8X", &parsed) != 1) return kFormatError;
    entries_.push_back(Entry{name, parsed});
  }
  // Entries from earlier calls count too, since the list is not cleared.
  return entries_.empty() ? kFormatError : kOk;
}

int ApiTable::LoadFile(const char* fileName) {
  if (fileName == nullptr) return kBadArgument;
  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return kOpenFailed;
  int result = kOk;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) != 0 || (size = std::ftell(file)) < 0 || std::fseek(file, 0, SEEK_SET) != 0)
    result = kSeekFailed;
  else if (size > 0x7FFFFFFF)
    result = kFormatError;
  std::unique_ptr<char[]> buffer;
  if (result == kOk) {
    // One byte more than the file leaves room for the NUL; the nothrow form turns a failed
    // allocation into a result code, so the file still gets closed.
    buffer.reset(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    if (!buffer) result = kOutOfMemory;
  }
  if (result == kOk && std::fread(buffer.get(), 1, static_cast<size_t>(size), file) != static_cast<size_t>(size))
    result = kTruncatedInput;
  std::fclose(file);
  if (result != kOk) return result;
  buffer[size] = '\0';
  return Parse(buffer.get(), static_cast<uint32_t>(size));
}

const ApiTable::Entry* ApiTable::Find(const char* name) const {
  if (name == nullptr) return nullptr;
  // The first of several equal names wins. The pointer returned refers into the vector, so a later
  // Parse that adds entries may invalidate it.
  for (const Entry& entry : entries_)
    if (entry.name == name) return &entry;
  return nullptr;
}

const char* ApiTable::GetKindName() const {
  switch (kind_) {
    case Import:
      return "Import Table";
    case Export:
      return "Export Table";
    case Failure:
      return "Failure Table";
    // The kind is a plain int from the constructor and can lie outside the enum.
    default:
      return "Unknown Table";
  }
}

void ApiTable::Print(Notifier* notifier, int verbosity) const {
  if (notifier == nullptr) return;
  notifier->Print("API Table: %s\n", GetKindName());
  if (verbosity >= 2) notifier->Print("    Number of APIs:    %d\n\n", static_cast<int>(entries_.size()));
}

}  // namespace QOR_CFP
