/*
 * Checks small in-memory value types: a counted list of encoding bytes, a summary that finds
 * databases by name or index, and buffers that give out or collect bytes in chunks. Each test
 * builds its own objects from literals, so nothing is shared and the order of the tests does not
 * matter. The two helpers ahead of the tests turn byte vectors into encoding lists and back, which
 * lets the cases be written as plain tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "backup/records/DatabaseEncodingList.h"
#include "backup/records/DatabasesSummary.h"
#include "backup/records/MemoryCipherBuffers.h"

namespace {

DatabaseEncodingList List(std::vector<uint8_t> codes) {
  DatabaseEncodingList l;
  // Relies on a fresh list starting with count 0 and checks no capacity, so the inputs must stay
  // short.
  for (uint8_t c : codes) l.codes[l.count++] = c;
  return l;
}

std::vector<uint8_t> Codes(const DatabaseEncodingList& l) { return {l.codes, l.codes + l.count}; }

TEST(DatabaseEncodingList, EqualsContainsAndDuplicates) {
  struct Case {
    std::vector<uint8_t> mine, other;
    bool equals, containsAll;
  };
  // Equality needs equal counts and each of the other's codes in mine. That is not symmetric with
  // duplicates: {1, 2} equals {1, 1}, but {1, 1} lacks the 2 of {1, 2}.
  const Case cases[] = {
      {{1, 2}, {2, 1}, true, true},   {{1, 1}, {1, 2}, false, false}, {{1, 2}, {1, 1}, true, true},
      {{1, 2}, {1, 2, 3}, false, false}, {{1, 2}, {}, false, true},   {{}, {}, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(List(c.mine).equals(List(c.other)), c.equals);
    EXPECT_EQ(List(c.mine) != List(c.other), !c.equals);
    EXPECT_EQ(List(c.mine).contains_all(List(c.other)), c.containsAll);
  }
  struct Dedup {
    std::vector<uint8_t> in, out;
  };
  // The first occurrence stays in its place: {1, 2, 2, 1} becomes {1, 2}.
  for (const Dedup& d : {Dedup{{1, 1, 1}, {1}}, Dedup{{1, 2, 1, 3}, {1, 2, 3}}, Dedup{{4}, {4}},
                         Dedup{{1, 2, 2, 1}, {1, 2}}}) {
    DatabaseEncodingList l = List(d.in);
    l.remove_duplicates();
    EXPECT_EQ(Codes(l), d.out);
  }
  DatabaseEncodingList copy;
  copy.assign(List({5, 6}));
  EXPECT_EQ(Codes(copy), (std::vector<uint8_t>{5, 6}));
}

TEST(DatabasesSummary, LookupsAndTotals) {
  managed_object_ptr<IDeviceDatabasesSummary> empty(new DeviceDatabasesSummaryImpl({}));
  DatabaseInfo out;
  out.id = 42;
  EXPECT_EQ(empty->get_count(), 0u);
  EXPECT_EQ(empty->get_total_record_count(), 0u);
  EXPECT_FALSE(empty->find_by_name("x", out));
  EXPECT_FALSE(empty->get_by_index(0, out));
  EXPECT_EQ(out.id, 42) << "a miss leaves the output alone";

  std::vector<DatabaseInfo> list(3);
  // Two names differ in case alone, so the lookup of "MESSAGES" has two candidates, and id 1 shows
  // that the first wins.
  const char* names[] = {"Messages", "Tasks", "messages"};
  for (int i = 0; i < 3; ++i) {
    list[i].id = static_cast<int16_t>(i + 1);
    list[i].record_count = 10u * (i + 1);
    list[i].add_field(1, names[i], static_cast<uint32_t>(std::strlen(names[i])), false);
  }
  managed_object_ptr<IDeviceDatabasesSummary> summary(new DeviceDatabasesSummaryImpl(list));
  EXPECT_EQ(summary->get_total_record_count(), 60u);
  ASSERT_TRUE(summary->find_by_name("MESSAGES", out));
  EXPECT_EQ(out.id, 1);
  EXPECT_FALSE(summary->get_by_index(3, out));
  ASSERT_TRUE(summary->get_by_index(2, out));
  EXPECT_EQ(out.id, 3);
}

TEST(DataBufferAndCipherBuffers, ReadInChunksAndGrow) {
  const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  managed_object_ptr<IDataBuffer> buffer(new IDataBufferImpl(ten, 10));
  EXPECT_EQ(buffer->get_length(), 10u);
  uint8_t chunk[4];
  std::vector<uint32_t> got;
  for (int i = 0; i < 4; ++i) got.push_back(buffer->read(chunk, 4));
  EXPECT_EQ(got, (std::vector<uint32_t>{4, 4, 2, 0}));
  // The last partial read replaced just the first two bytes of the chunk, with 8 and 9.
  EXPECT_EQ(chunk[1], 9);

  MemorySink sink(0);
  EXPECT_TRUE(MemorySink::write(ten, 10, &sink));
  // 1034 is the 10 bytes needed plus 1024 spare; the next 5 bytes fit, so the capacity stays.
  EXPECT_EQ(sink.capacity(), 1034u);
  EXPECT_TRUE(MemorySink::write(ten, 5, &sink));
  EXPECT_EQ(sink.capacity(), 1034u);
  EXPECT_EQ(std::vector<uint8_t>(sink.data(), sink.data() + sink.size()),
            (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4}));

  MemorySource source{ten, 10};
  uint8_t eight[8];
  EXPECT_EQ(MemorySource::read(eight, 4, &source), 4u);
  EXPECT_EQ(MemorySource::read(eight, 8, &source), 6u);
  EXPECT_EQ(eight[0], 4);
  EXPECT_EQ(MemorySource::read(eight, 8, &source), 0u);
}

}  // namespace
