// Checks that text buffers are zero-filled before they are freed: the array
// allocation of this executable records each block's size and, while a test
// watches, checks at release that the whole block is zero.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/text/NarrowToWide.h"
#include "foundation/text/QORString.h"
#include "foundation/text/TextBuffers.h"
#include "foundation/text/WideToNarrow.h"

namespace {

// The size is stored in the first bytes of these sixteen, and the text starts after them, still
// aligned to 16 bytes whenever the malloc block is.
constexpr size_t kHeader = 16;
// Kept per thread, like the two counters, so arrays released on another thread do not enter the
// test's numbers.
thread_local bool t_watching = false;
thread_local int t_released = 0;
thread_local int t_dirty = 0;

// Starting a watch clears both counters and ending it leaves them. Buffers must therefore be
// released before the expectations run, which is why the string test puts its objects in an inner
// scope.
struct Watch {
  Watch() {
    t_watching = true;
    t_released = 0;
    t_dirty = 0;
  }
  ~Watch() { t_watching = false; }
};

}  // namespace

// Works only together with operator delete[] below: the caller gets malloc's pointer plus kHeader,
// so the release has to step back by the same amount to find the size and the address to free.
void* operator new[](size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(block, &size, sizeof size);
  std::memset(block + kHeader, 0xA5, size);  // never zero by chance
  return block + kHeader;
}

void operator delete[](void* pointer) noexcept {
  if (pointer == nullptr) {
    return;
  }
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  if (t_watching) {
    size_t size;
    std::memcpy(&size, block, sizeof size);
    ++t_released;
    // The header is skipped, since the size in it is not zero. One leftover byte is enough, and
    // the break makes t_dirty count blocks rather than bytes.
    for (size_t i = 0; i < size; ++i) {
      if (block[kHeader + i] != 0) {
        ++t_dirty;
        break;
      }
    }
  }
  std::free(block);
}

// The compiler may pick this sized form for a delete[] expression. Forwarding sends those releases
// through the same check, and the header already holds the size.
void operator delete[](void* pointer, size_t) noexcept { operator delete[](pointer); }

namespace {

TEST(WipeOnFree, HoldersAndTextBlocksAreZeroFilled) {
  Watch watch;
  const std::string longText(3000, 'k');
  for (const bool cp1252 : {true, false}) {
    { NarrowToWide holder("secret", cp1252); }
    { NarrowToWide holder(longText.c_str(), cp1252); }
    { WideToNarrow holder(u"secret", cp1252); }
    WCHAR* wide = nullptr;
    { NarrowToWide holder("secret", cp1252, &wide); }
    FreeWideText(wide);
    char* narrow = nullptr;
    { WideToNarrow holder(u"secret", cp1252, &narrow); }
    FreeNarrowText(narrow);
  }
  // A lower bound is needed because zero dirty blocks out of zero released would prove nothing.
  EXPECT_GE(t_released, 8);
  EXPECT_EQ(t_dirty, 0);
}

TEST(WipeOnFree, StringBuffersAreZeroFilled) {
  Watch watch;
  {
    qor::QORString s(u"  secret text  ");
    s.NarrowText();
    s.Cp1252Text();
    s.Utf8Text();
    s.Trim(3);
    s.Append(u" more");
    s.Utf8Text();
    s.Format(u"%s and %d", s.WideText(), 42);
    s.FormatA("%s", "narrow secret");
    s.AppendFormat(u"%s", u"!");
    s.AssignUtf8("utf8 secret");
    s.AssignCodePage("code page secret", -1, 1252);
    // C0 80 is an overlong two-byte form of U+0000, which standard UTF-8 does not allow, so
    // malformed input is covered too.
    s.AssignUtf8("\xC0\x80");
    qor::QORString copy(u"copy");
    copy = qor::QORString(u"other");
  }
  EXPECT_GE(t_released, 15);
  EXPECT_EQ(t_dirty, 0);
}

TEST(WipeOnFree, TheCheckSeesAnUnwipedBlock) {
  Watch watch;
  char* text = AllocateNarrowText(4);
  std::memcpy(text, "abc", 4);
  // A plain delete[] leaves "abc" in the block, so exactly this one release must be reported as
  // dirty.
  delete[] text;
  EXPECT_EQ(t_released, 1);
  EXPECT_EQ(t_dirty, 1);
}

}  // namespace
