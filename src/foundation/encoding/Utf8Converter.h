#pragma once
// Converts between a UTF-16 text and UTF-8 bytes for the typed record
// stream, with optional line-end normalisation and a byte limit. Setting one
// side empties the other; the status of the last conversion is kept.

#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"

class Utf8Converter {
 public:
  enum Status : int32_t {
    kOk = 0,
    kFailed = 2,        // invalid input; the produced side is empty
    kLimitReached = 3,  // the produced side holds what fit
  };

  explicit Utf8Converter(const char* utf8);
  Utf8Converter(const char* bytes, size_t count);
  explicit Utf8Converter(const WCHAR* wide);
  ~Utf8Converter();

  Utf8Converter(const Utf8Converter&) = delete;
  Utf8Converter& operator=(const Utf8Converter&) = delete;

  int SetUtf8(const char* utf8);
  int SetUtf8(const char* bytes, size_t count);
  int SetUtf8(const std::string& bytes);
  int SetWide(const WCHAR* wide);
  int SetWide(const std::u16string& wide);

  // UTF-8 side to the wide side; a sequence cut off at the end is dropped.
  std::u16string ToWide();
  int GetWide(std::u16string& out);

  // Wide side to the UTF-8 side. lineEnds turns CR LF and a lone CR into LF.
  // At most `limit` bytes are produced (status kLimitReached when more were
  // needed). *index receives the index of the last unit examined.
  std::string ToUtf8(bool lineEnds, uint32_t limit, uint32_t* index = nullptr);
  int GetUtf8(std::string& out, bool lineEnds);
  // As GetUtf8 with a limit; kLimitReached is reported (and kept) as kOk.
  int GetUtf8Limited(std::string& out, uint32_t limit, uint32_t* index,
                     bool lineEnds);

  int32_t GetStatus() const { return status_; }

 private:
  std::string utf8_;
  std::u16string wide_;
  int32_t status_ = kOk;
};
