/*
 * Checks the reference counting of IManagedObjectImpl and managed_object_ptr, then the read, write
 * and seek rules of the stream from CreateBinaryStream. A new object starts with a count of one,
 * and a holder built from a raw pointer takes over that reference instead of adding its own. The
 * counting tests observe destruction through one shared counter, which they reset before use.
 */
#include "foundation/managed/ManagedObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using managed_objects::IBinaryStream;

// A plain int is enough even for the threaded test: the count cannot reach zero before the threads
// are joined, so the destructor runs on the test's own thread.
int deletions = 0;

class Counted : public IManagedObject {
 public:
  ~Counted() override { ++deletions; }
};

TEST(ManagedObject, ReleaseDeletesOnceAtZero) {
  deletions = 0;
  auto* object = new IManagedObjectImpl<Counted>();
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 1);
  EXPECT_EQ(deletions, 0);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(deletions, 1);
}

TEST(ManagedObject, CountIsSafeAcrossThreads) {
  deletions = 0;
  auto* object = new IManagedObjectImpl<Counted>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([object] {
      // Each thread adds all its references before releasing them, so the creator's reference
      // keeps the count at one or more. A lost update would show as an early deletion or a wrong
      // final count.
      for (int i = 0; i < 10000; ++i) object->AddRef();
      for (int i = 0; i < 10000; ++i) object->Release();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(deletions, 0);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(deletions, 1);
}

TEST(ManagedObject, HolderReleasesItsReference) {
  deletions = 0;
  {
    managed_object_ptr<IManagedObject> holder(new IManagedObjectImpl<Counted>());
    managed_object_ptr<IManagedObject> copy = holder;
    // Two holders account for 2, the manual AddRef makes 3, and the Release below takes it back.
    EXPECT_EQ(holder->AddRef(), 3);
    holder->Release();
    holder.reset();
    EXPECT_FALSE(holder);
    EXPECT_TRUE(copy);
    EXPECT_EQ(deletions, 0);
  }
  EXPECT_EQ(deletions, 1);
}

#ifndef NDEBUG
// Needs a build without NDEBUG, where assert is active. The patterns match the text of the
// asserted expressions, so rewording those breaks the test.
TEST(ManagedObjectDeathTest, HolderAssertsItsState) {
  managed_object_ptr<IBinaryStream> empty;
  EXPECT_DEATH(empty->Size(), "p!=NULL");
  managed_object_ptr<IBinaryStream> full;
  CreateBinaryStream(&full);
  EXPECT_DEATH(CreateBinaryStream(&full), "p==NULL");
}
#endif

TEST(ManagedBinaryStream, WritesReadsAndSeeks) {
  managed_object_ptr<IBinaryStream> s;
  ASSERT_TRUE(CreateBinaryStream(&s));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Size(), 0u);

  const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(s->Write(ten, 10));
  EXPECT_EQ(s->Size(), 10u);
  EXPECT_EQ(s->Position(), 10u);

  ASSERT_TRUE(s->Seek(0, 4));
  const uint8_t two[2] = {0xAA, 0xBB};
  ASSERT_TRUE(s->Write(two, 2));
  EXPECT_EQ(s->Size(), 10u);
  EXPECT_EQ(s->Position(), 6u);

  uint8_t buf[10] = {};
  // Only 10 - 6 = 4 bytes remain; a short read is refused whole and leaves the position alone.
  EXPECT_FALSE(s->Read(buf, 5));
  EXPECT_EQ(s->Position(), 6u);
  // With origin 1 the unsigned offset is taken as signed and relative to the position: 6 - 2 = 4.
  EXPECT_TRUE(s->Seek(1, static_cast<uint32_t>(-2)));
  EXPECT_EQ(s->Position(), 4u);
  // Refused in turn: one byte past the end, an unknown origin, and 4 - 5, which lies before the
  // start. None of them moves the position.
  EXPECT_FALSE(s->Seek(2, 1));
  EXPECT_FALSE(s->Seek(3, 0));
  EXPECT_FALSE(s->Seek(1, static_cast<uint32_t>(-5)));
  EXPECT_EQ(s->Position(), 4u);
  ASSERT_TRUE(s->Read(buf, 6));
  const uint8_t expected[6] = {0xAA, 0xBB, 6, 7, 8, 9};
  EXPECT_EQ(0, memcmp(buf, expected, 6));

  // Writing past the end grows by exactly what is needed.
  ASSERT_TRUE(s->Seek(0, 8));
  ASSERT_TRUE(s->Write(ten, 5));
  EXPECT_EQ(s->Size(), 13u);
  ASSERT_TRUE(s->Seek(2, 0));
  EXPECT_EQ(s->Position(), 13u);

  s->Clear();
  EXPECT_EQ(s->Size(), 0u);
  EXPECT_EQ(s->Position(), 0u);
  ASSERT_TRUE(s->Write(ten, 3));
  EXPECT_EQ(s->Size(), 3u);
  // A null source is accepted only together with a length of zero.
  EXPECT_FALSE(s->Write(nullptr, 3));
  EXPECT_TRUE(s->Write(nullptr, 0));
}

TEST(ManagedBinaryStream, RefusesSizesBeyondTheSignedRange) {
  managed_object_ptr<IBinaryStream> s;
  CreateBinaryStream(&s);
  const uint8_t byte = 1;
  ASSERT_TRUE(s->Write(&byte, 1));
  // 1 + 0x7FFFFFFF is 0x80000000, one more than a signed 32-bit size can hold. The refusal must
  // come before any copying, since the source is a single byte.
  EXPECT_FALSE(s->Write(&byte, 0x7FFFFFFFu));
  EXPECT_EQ(s->Size(), 1u);
}

}  // namespace
