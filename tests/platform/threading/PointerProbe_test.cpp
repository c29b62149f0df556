/*
 * Checks that the pointer probes answer true for memory that can't be read and false for memory
 * that can, without a fault ending the process. The fixture puts a readable page directly before
 * an inaccessible one, so that a range or string can end at, or run across, an exact byte. The
 * other tests probe literals, the stack, mappings made and removed between calls, and a page
 * mapped only in a forked child, where an answer remembered from earlier would be wrong.
 */
#include "platform/threading/PointerProbe.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// Two pages: the first readable, the second PROT_NONE.
class GuardPage : public testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    base_ = static_cast<char*>(memory);
    // Both pages come from one mapping and the second is closed off afterwards, which guarantees
    // that they are adjacent.
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
  }
  void TearDown() override { munmap(base_, 2 * page_); }

  char* base_ = nullptr;
  size_t page_ = 0;
};

TEST_F(GuardPage, ReadProbeSeesTheBoundary) {
  EXPECT_FALSE(win::IsBadReadPtr(base_, page_));
  // Four bytes lie in the readable page and four in the guard page, so a check of the first byte
  // alone would miss it.
  EXPECT_TRUE(win::IsBadReadPtr(base_ + page_ - 4, 8));
  EXPECT_TRUE(win::IsBadReadPtr(base_ + page_, 1));
  // An empty range touches no byte, so even an inaccessible address passes.
  EXPECT_FALSE(win::IsBadReadPtr(base_ + page_, 0));
  EXPECT_TRUE(win::IsBadReadPtr(nullptr, 4));
}

// Literals, the own stack and fresh or freed mappings, in an order that
// builds the trusted ranges first.
TEST(PointerProbe, TrustedAndUntrustedMemoryAreToldApart) {
  static const char literal[] = "literal text";
  EXPECT_FALSE(win::IsBadStringPtrA(literal, 1024));
  EXPECT_FALSE(win::IsBadStringPtrA("another literal", 1024));
  char onStack[32] = "on the stack";
  EXPECT_FALSE(win::IsBadStringPtrA(onStack, 1024));
  EXPECT_FALSE(win::IsBadReadPtr(onStack, sizeof onStack));

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* fresh = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(fresh, MAP_FAILED);
  std::strcpy(static_cast<char*>(fresh), "in a fresh mapping");
  EXPECT_FALSE(win::IsBadStringPtrA(static_cast<char*>(fresh), 1024));
  EXPECT_FALSE(win::IsBadReadPtr(fresh, page));
  ASSERT_EQ(munmap(fresh, page), 0);
  // The same address was readable a moment ago. An answer kept from before the munmap would be
  // wrong here.
  EXPECT_TRUE(win::IsBadStringPtrA(static_cast<char*>(fresh), 1024));
  EXPECT_TRUE(win::IsBadReadPtr(fresh, 1));

  void* none = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(none, MAP_FAILED);
  EXPECT_TRUE(win::IsBadStringPtrA(static_cast<char*>(none), 1024));
  munmap(none, page);
  EXPECT_TRUE(win::IsBadStringPtrA(nullptr, 1024));
  EXPECT_FALSE(win::IsBadStringPtrW(u"wide literal", 1024));
}

TEST_F(GuardPage, StringProbeStopsAtTheTerminatorOrTheLimit) {
  // Leaves no terminator in the page, so a string scan can stop only at its limit or at the guard
  // page.
  std::memset(base_, 'a', page_);
  char* tail = base_ + page_ - 8;
  EXPECT_TRUE(win::IsBadStringPtrA(tail, 1024));  // runs into the guard page
  EXPECT_FALSE(win::IsBadStringPtrA(tail, 8));    // limit reached first
  tail[7] = 0;
  EXPECT_FALSE(win::IsBadStringPtrA(tail, 1024));
  EXPECT_TRUE(win::IsBadStringPtrA(base_ + page_, 1024));
  EXPECT_TRUE(win::IsBadStringPtrA(nullptr, 1024));

  // Eight bytes hold four 16-bit units, so until wide[3] is zero the scan runs on into the guard
  // page.
  auto* wide = reinterpret_cast<WCHAR*>(base_ + page_ - 8);
  wide[0] = u'x';
  wide[1] = u'y';
  wide[2] = u'z';
  wide[3] = u'w';
  EXPECT_TRUE(win::IsBadStringPtrW(wide, 1024));
  wide[3] = 0;
  EXPECT_FALSE(win::IsBadStringPtrW(wide, 1024));
  EXPECT_FALSE(win::IsBadStringPtrW(u"hello", 1024));
}

}  // namespace

namespace {

TEST(PointerProbe, AForkedChildProbesItsOwnMemory) {
  // One probe before the fork, so the child inherits whatever state the first probe sets up.
  ASSERT_FALSE(win::IsBadReadPtr("warm up the cached process id", 4));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A page only the child has: readable here, unmapped in the parent.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    static_cast<char*>(page)[0] = 0;
    // _exit leaves the child at once, without going on into the rest of the test program. Its
    // verdict travels back as the exit status.
    _exit(page != MAP_FAILED && !win::IsBadReadPtr(page, 4096) && !win::IsBadStringPtrA(static_cast<char*>(page), 10)
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
