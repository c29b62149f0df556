// Writing a backup file in batches: the pieces handed to the file at once
// keep their place after the buffered bytes, a full disk stops them, a
// testing function still sees every piece, and a plain file of many
// batches is byte for byte the image block by block.

#include "backup/file/BackupFileWrite.h"

#include <gtest/gtest.h>

#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/databases/DeviceDatabaseImpl.h"
#include "backup/file/DeviceDatabaseSerialize.h"
#include "backup/support/BackupImages.h"
#include "platform/core/LoaderHome.h"

namespace {

using Bytes = std::vector<uint8_t>;
using backup_test::Append16;
using backup_test::Append32;
namespace fs = std::filesystem;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Folder() { return platform::LoaderHomeFolder("backup-write").string(); }

// The piece points into the string and copies nothing, so the string must outlive it and stay
// unchanged. The cast is there because iovec has no const form.
iovec Piece(const std::string& text) { return {const_cast<char*>(text.data()), text.size()}; }

TEST(BackupFileWrite, PiecesKeepTheirPlaceAmongBufferedBytes) {
  const std::string path = Folder() + "/pieces";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // These bytes may still sit in the stream's buffer when the pieces are written. They must reach
  // the file first, or "head-" would end up behind the pieces.
  ASSERT_EQ(BackupFileWrite("head-", 5, file), 5u);
  // More pieces than one call of the system takes.
  std::vector<std::string> texts;
  std::string expected = "head-";
  for (int i = 0; i < 3000; ++i) {
    // Every seventh text is empty, starting with the first, so pieces of length 0 turn up
    // throughout the list and must neither stop the writing nor shift the count.
    texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",");
    expected += texts.back();
  }
  std::vector<iovec> pieces;
  // The pieces are made only once all texts are in place. A growing vector moves its strings, and
  // pointers taken earlier would dangle.
  for (const std::string& text : texts) pieces.push_back(Piece(text));
  // The result counts the bytes of the pieces alone, so the five bytes written before them are
  // taken off.
  EXPECT_EQ(BackupFileWriteGather(pieces.data(), pieces.size(), file), expected.size() - 5);
  ASSERT_EQ(BackupFileWrite("-tail", 5, file), 5u);
  EXPECT_EQ(BackupFileWriteGather(nullptr, 0, file), 0u);
  ASSERT_EQ(std::fclose(file), 0);
  expected += "-tail";
  EXPECT_EQ(ReadAll(path), Bytes(expected.begin(), expected.end()));
}

TEST(BackupFileWrite, AFullDiskStopsThePieces) {
  // On Linux this device opens normally but fails writes with ENOSPC, which stands in for a full
  // disk.
  FILE* full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "no /dev/full";
  const std::string data(4096, 'x');
  const iovec pieces[] = {Piece(data), Piece(data)};
  // Cleared first, so that the value checked below must come from this call.
  errno = 0;
  EXPECT_EQ(BackupFileWriteGather(pieces, 2, full), 0u);
  EXPECT_EQ(errno, ENOSPC);
  std::fclose(full);
}

// Fails the third call; records what every call was given.
std::vector<std::string> g_calls;
// The stream is never touched, which is why the test can pass a null file. Calls one and two claim
// full success without writing.
size_t FailThird(const void* data, size_t size, FILE*) {
  g_calls.emplace_back(static_cast<const char*>(data), size);
  if (g_calls.size() < 3) return size;
  errno = EIO;
  return 0;
}

TEST(BackupFileWrite, ATestingFunctionSeesEveryPiece) {
  g_calls.clear();
  SetBackupWriteFunctionForTesting(FailThird);
  const std::string a = "aa", b = "bbb", c = "cccc", d = "d";
  const iovec pieces[] = {Piece(a), Piece(b), Piece(c), Piece(d)};
  errno = 0;
  // The first two pieces count 2 + 3 = 5 bytes. The third is offered and fails, and the fourth is
  // not offered at all.
  EXPECT_EQ(BackupFileWriteGather(pieces, 4, nullptr), 5u);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"aa", "bbb", "cccc"}));
  // The function is shared by the whole process and would otherwise also catch the writes of the
  // next test.
  SetBackupWriteFunctionForTesting(nullptr);
}

// A plain file of several batches, with a record larger than a batch and
// encoded records after the encodings block, byte for byte.
TEST(BackupFileWrite, APlainFileOfManyBatchesIsExact) {
  managed_object_ptr<IDeviceDatabases> all;
  create_device_databases(&all);
  Bytes first, second;
  auto block = [](Bytes& out, uint16_t database, const DatabaseRecord& record) {
    // Seven bytes cover version, handle and unique id (1 + 2 + 4), and a field adds 3 for its
    // length and type. Record 1 has fields of 701 and 1 bytes: 7 + 704 + 4 = 715.
    uint32_t length = 7;
    for (const DatabaseRecordField* f = record.first_field(); f; f = f->next) length += 3 + f->length;
    Append16(out, database);
    Append32(out, length);
    out.push_back(record.version);
    Append16(out, record.handle);
    Append32(out, record.unique_id);
    for (const DatabaseRecordField* f = record.first_field(); f; f = f->next) {
      Append16(out, static_cast<uint16_t>(f->length));
      out.push_back(f->type);
      out.insert(out.end(), f->data, f->data + f->length);
    }
  };
  for (uint16_t d = 0; d < 2; ++d) {
    managed_object_ptr<IDeviceDatabase> db(new DeviceDatabaseImpl(("Db " + std::to_string(d)).c_str(), d + 1));
    for (int r = 0; r < 1500; ++r) {
      auto* record = new DatabaseRecord();
      record->unique_id = static_cast<uint32_t>(r * 7);
      record->handle = static_cast<uint16_t>(r);
      record->version = 1;
      // Only the second database has encoded records, one in three.
      record->encoded = d == 1 && r % 3 == 0;
      const Bytes bytes(700 + r % 50, static_cast<uint8_t>(r));
      record->add_field(1, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
      record->add_field(2, bytes.data(), static_cast<uint32_t>(r % 7), false);
      if (r == 700) {
        const Bytes large(60000, 0x5A);
        // Twenty fields of 60000 bytes make one record of about 1.2 million bytes. 700 is not
        // divisible by 3, so it is a plain record in both databases.
        for (int f = 0; f < 20; ++f) record->add_field(3, large.data(), static_cast<uint32_t>(large.size()), false);
      }
      // Encoded records are collected apart because the file holds them behind the encodings
      // block, while the plain ones keep their order before it.
      block(record->encoded ? second : first, d, *record);
      db->add_record(record);
    }
    if (d == 1) {
      DatabaseEncodingList list;
      list.codes[0] = 1;
      list.count = 1;
      db->set_encodings(list);
    }
    all->add_database(db.get());
  }
  Bytes expected = backup_test::Image(2, {"Db 0", "Db 1"}, first);
  // 0xFFFF stands where a record has its database index and marks the encodings block; the count
  // and the single code follow.
  Append16(expected, 0xFFFF);
  Append16(expected, 1);
  expected.push_back(1);
  expected.insert(expected.end(), second.begin(), second.end());
  // Guards the test itself: should the sample shrink below 4 MiB, it would no longer be sure to
  // span several batches.
  ASSERT_GT(expected.size(), 4u << 20);

  managed_object_ptr<IDeviceDatabaseSerialize> serialize;
  create_device_database_serialize(&serialize);
  const std::string path = Folder() + "/large";
  ASSERT_EQ(serialize->save_database(path.c_str(), all.get(), nullptr), 0);
  const Bytes written = ReadAll(path);
  EXPECT_EQ(written.size(), expected.size());
  // Compared as one truth value, so that a mismatch does not print millions of bytes.
  EXPECT_TRUE(written == expected);
  fs::remove(path);
}

}  // namespace
