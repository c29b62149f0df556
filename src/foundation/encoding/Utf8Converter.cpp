/*
 * Holds a text as UTF-8 and UTF-16 and produces one side from the other on request. A setter wipes
 * both sides and stores its own; ToWide or ToUtf8 then rebuilds the opposite side, records status_
 * and returns a copy, which the Get methods pass on together with the status. Both directions run
 * in tolerant mode, piece by piece through small scratch arrays.
 */
#include "foundation/encoding/Utf8Converter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/text/TextBuffers.h"
#include "foundation/encoding/UtfConverters.h"
#include "platform/core/Wipe.h"

Utf8Converter::Utf8Converter(const char* utf8) { SetUtf8(utf8); }

Utf8Converter::Utf8Converter(const char* bytes, size_t count) { SetUtf8(bytes, count); }

Utf8Converter::Utf8Converter(const WCHAR* wide) { SetWide(wide); }

Utf8Converter::~Utf8Converter() {
  platform::WipeString(utf8_);
  platform::WipeString(wide_);
}

int Utf8Converter::SetUtf8(const char* utf8) {
  return SetUtf8(utf8, utf8 == nullptr ? 0 : std::strlen(utf8));
}

int Utf8Converter::SetUtf8(const char* bytes, size_t count) {
  platform::WipeAndRelease(utf8_);
  platform::WipeAndRelease(wide_);
  if (bytes != nullptr) {
    utf8_.assign(bytes, count);
  }
  return 0;
}

int Utf8Converter::SetUtf8(const std::string& bytes) {
  return SetUtf8(bytes.data(), bytes.size());
}

int Utf8Converter::SetWide(const WCHAR* wide) {
  platform::WipeAndRelease(utf8_);
  platform::WipeAndRelease(wide_);
  if (wide != nullptr) {
    wide_.assign(wide, WideLength(wide));
  }
  return 0;
}

int Utf8Converter::SetWide(const std::u16string& wide) {
  return SetWide(wide.c_str());
}

std::u16string Utf8Converter::ToWide() {
  status_ = kOk;
  platform::WipeAndRelease(wide_);
  // One byte yields at most one unit (four bytes give a pair), so this size is enough.
  wide_.reserve(utf8_.size());  // no reallocation leaves an unwiped copy
  // Bytes are fed one at a time; a sequence waits until it is complete.
  uint8_t pending[8];
  size_t pendingCount = 0;
  for (size_t i = 0; i < utf8_.size() && status_ == kOk; ++i) {
    pending[pendingCount++] = uint8_t(utf8_[i]);
    const uint8_t* source = pending;
    WCHAR scratch[2];
    WCHAR* target = scratch;
    // E2 alone and E2 82 give kSourceExhausted and wait; adding AC completes U+20AC, and the
    // buffer starts over. A lead byte announces at most five more, so the longest wait is six
    // bytes and fits in pending.
    const ConversionResult result = Utf8ToUtf16(
        source, pending + pendingCount, target, scratch + 2, kTolerantConversion);
    if (result == kConversionOk) {
      wide_.append(scratch, size_t(target - scratch));
      pendingCount = 0;
    } else if (result == kSourceExhausted && pendingCount < sizeof pending) {
      continue;
    } else {
      status_ = kFailed;
      platform::WipeString(wide_);
    }
    platform::WipeBytes(scratch, sizeof scratch);
  }
  platform::WipeBytes(pending, sizeof pending);
  return wide_;
}

int Utf8Converter::GetWide(std::u16string& out) {
  out = ToWide();
  return status_;
}

std::string Utf8Converter::ToUtf8(bool lineEnds, uint32_t limit, uint32_t* index) {
  status_ = kOk;
  platform::WipeAndRelease(utf8_);
  if (index != nullptr) {
    *index = 0;
  }
  if (wide_.empty()) {
    return utf8_;
  }
  // Each unit gives at most three bytes when converted on its own.
  utf8_.reserve(std::min<size_t>(3 * wide_.size(), size_t(limit)));
  size_t i = 0;
  for (; i < wide_.size(); ++i) {
    WCHAR unit = wide_[i];
    if (lineEnds && unit == u'\r') {
      // Stepping onto the LF makes CR LF one output byte; if that byte does not fit, *index names
      // the LF.
      if (i + 1 < wide_.size() && wide_[i + 1] == u'\n') {
        ++i;
      }
      unit = u'\n';
    }
    // A unit is converted without its neighbour, so each half of a surrogate pair becomes three
    // bytes of its own. Tolerant mode is what lets a lone low half through, here and again in
    // ToWide.
    const WCHAR* source = &unit;
    uint8_t scratch[4];
    uint8_t* target = scratch;
    const ConversionResult result =
        Utf16ToUtf8(source, source + 1, target, scratch + 4, kTolerantConversion);
    if (result != kConversionOk) {
      status_ = kFailed;
      platform::WipeString(utf8_);
      break;
    }
    const size_t produced = size_t(target - scratch);
    // The bytes of one unit are never split: with limit 4, "ab" and U+20AC stop at 2 + 3 > 4,
    // leaving "ab" and *index 2.
    if (utf8_.size() + produced > limit) {
      status_ = kLimitReached;
      break;
    }
    utf8_.append(reinterpret_cast<const char*>(scratch), produced);
    platform::WipeBytes(scratch, sizeof scratch);
  }
  // After a full run i equals the size, so the last unit is named. The empty text has returned
  // earlier, which keeps size - 1 from wrapping.
  if (index != nullptr) {
    *index = uint32_t(i < wide_.size() ? i : wide_.size() - 1);
  }
  return utf8_;
}

int Utf8Converter::GetUtf8(std::string& out, bool lineEnds) {
  out = ToUtf8(lineEnds, std::numeric_limits<uint32_t>::max());
  return status_;
}

int Utf8Converter::GetUtf8Limited(std::string& out, uint32_t limit, uint32_t* index,
                                  bool lineEnds) {
  out = ToUtf8(lineEnds, limit, index);
  if (status_ == kLimitReached) {
    status_ = kOk;
  }
  return status_;
}
