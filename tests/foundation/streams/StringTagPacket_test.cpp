#include "foundation/streams/StringTagPacket.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/streams/DataBuffer.h"

namespace {

std::vector<uint8_t> Serialized(const stringtagpacket& packet) {
  CBufferDynamic buffer;
  packet.serialize(buffer);
  EXPECT_FALSE(buffer.failed);
  EXPECT_EQ(buffer.length, packet.serializedSize());
  return std::vector<uint8_t>(buffer.data, buffer.data + buffer.length);
}

TEST(StringTagPacket, BinaryFormMatchesTheGoldenBytes) {
  stringtagpacket empty, id, mixed;
  id.setInt("id", 5);
  mixed.setInt("type", 1);
  mixed.setString("m", u"ab");
  struct Case {
    const stringtagpacket* packet;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {&empty, {0x01, 0x04, 0, 0, 0, 0, 0, 0, 0}},
      {&id, {0x01, 0x10, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0x03, 0, 0, 0, 'i', 'd', 0, 0x05, 0, 0, 0}},
      {&mixed, {0x01, 0x23, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 'm', 0, 0x06, 0, 0, 0, 'a', 0, 'b', 0,
                0, 0, 0x02, 0x05, 0, 0, 0, 't', 'y', 'p', 'e', 0, 0x01, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Serialized(*c.packet), c.bytes);
    stringtagpacket back(c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(back == *c.packet);
  }
}

TEST(StringTagPacket, MapsAreIndependentAndOrderedByUnsignedBytes) {
  stringtagpacket packet;
  packet.setString("x", u"text");
  packet.setInt("x", 7);
  std::u16string text;
  int32_t number = 0;
  EXPECT_TRUE(packet.getString("x", &text));
  EXPECT_EQ(text, u"text");
  EXPECT_TRUE(packet.getInt("x", &number));
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(packet.getInt("y", &number));
  EXPECT_EQ(number, 7);  // untouched

  stringtagpacket order;
  order.setInt("\xC3", 1);  // above every ASCII name as an unsigned byte
  order.setInt("ab", 2);
  order.setInt("a", 3);
  std::vector<std::string> names;
  for (const auto& entry : order.ints()) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "\xC3"}));

  packet.setString("x", u"");
  EXPECT_TRUE(packet.getString("x", &text));
  EXPECT_EQ(text, u"");
  stringtagpacket copy(packet);
  stringtagpacket& same = copy;
  copy = same;  // assignment to itself keeps the entries
  EXPECT_TRUE(copy == packet);
}

std::vector<uint8_t> Frame(uint8_t marker, int32_t count, const std::vector<uint8_t>& entries) {
  std::vector<uint8_t> out{marker};
  uint32_t total = static_cast<uint32_t>(4 + entries.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(total >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i)));
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

const std::vector<uint8_t> kIntA1 = {0x02, 0x02, 0, 0, 0, 'a', 0, 0x01, 0, 0, 0};
const std::vector<uint8_t> kIntA2 = {0x02, 0x02, 0, 0, 0, 'a', 0, 0x02, 0, 0, 0};
// "s" = "ab" NUL "c": written whole, read cut at the NUL unit.
const std::vector<uint8_t> kStrCut = {0x01, 0x02, 0, 0, 0, 's', 0, 0x0A, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 'c', 0, 0, 0};
// The name field is 4 bytes though the text is "n": the position follows the size.
const std::vector<uint8_t> kIntWideName = {0x02, 0x04, 0, 0, 0, 'n', 0, 'z', 'z', 0x09, 0, 0, 0};
const std::vector<uint8_t> kKind3 = {0x03, 0x02, 0, 0, 0, 'q', 0, 0, 0, 0, 0};

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(StringTagPacket, TakeSetsTheValueWithItsOwnStorage) {
  stringtagpacket packet;
  std::u16string value(300, u'v');
  const char16_t* storage = value.data();
  packet.takeString("s", std::move(value));
  ASSERT_NE(packet.findString("s"), nullptr);
  EXPECT_EQ(packet.findString("s")->data(), storage);
  std::u16string next(u"next value, longer than the small form");
  packet.takeString("s", std::move(next));
  EXPECT_EQ(*packet.findString("s"), u"next value, longer than the small form");
  EXPECT_EQ(packet.strings().size(), 1u);
}

TEST(StringTagPacket, ExtractMovesTheValueOutAndDropsOnlyItsEntry) {
  stringtagpacket packet;
  packet.setString("x", std::u16string(300, u'v'));
  packet.setInt("x", 7);
  const char16_t* storage = packet.findString("x")->data();
  std::u16string out = u"old";
  EXPECT_TRUE(packet.extractString("x", &out));
  EXPECT_EQ(out, std::u16string(300, u'v'));
  EXPECT_EQ(out.data(), storage);  // moved, not copied
  EXPECT_EQ(packet.findString("x"), nullptr);
  int32_t number = 0;
  EXPECT_TRUE(packet.getInt("x", &number));  // the integer of that name stays
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(packet.extractString("x", &out));
  EXPECT_EQ(out, std::u16string(300, u'v'));  // untouched
}

TEST(StringTagPacket, ParseCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    stringtagpacket::StringMap strings;
    stringtagpacket::IntMap ints;
  };
  std::vector<uint8_t> truncatedTotal = Frame(1, 1, kIntA1);
  truncatedTotal.pop_back();
  std::vector<uint8_t> overlongName = Frame(1, 1, {0x02, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0});
  std::vector<uint8_t> overlongValue = Frame(1, 1, {0x01, 0x02, 0, 0, 0, 's', 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0});
  std::vector<uint8_t> shortTotal = Frame(1, 1, kIntA1);
  shortTotal[1] = 8;  // ends inside the entry although the buffer holds it
  const Case cases[] = {
      {"marker 0 accepted", Frame(0, 1, kIntA1), true, {}, {{"a", 1}}},
      {"marker 2 refused", Frame(2, 1, kIntA1), false, {}, {}},
      {"shorter than 5", {0x01, 0x04, 0, 0}, false, {}, {}},
      {"total past the buffer", truncatedTotal, false, {}, {}},
      {"count 0", Frame(1, 0, kIntA1), true, {}, {}},
      {"negative count", Frame(1, -1, kIntA1), true, {}, {}},
      {"later duplicate wins", Frame(1, 2, Join({kIntA1, kIntA2})), true, {}, {{"a", 2}}},
      {"embedded NUL cuts the value", Frame(1, 2, Join({kStrCut, kIntA1})), true, {{"s", u"ab"}}, {{"a", 1}}},
      {"name moves by its size", Frame(1, 2, Join({kIntWideName, kIntA2})), true, {}, {{"n", 9}, {"a", 2}}},
      {"unknown kind keeps what came first", Frame(1, 3, Join({kIntA1, kKind3, kIntA2})), false, {}, {{"a", 1}}},
      {"trailing bytes ignored", Frame(1, 1, Join({kIntA1, kIntA2})), true, {}, {{"a", 1}}},
      {"name past the buffer", overlongName, false, {}, {}},
      {"value past the buffer", overlongValue, false, {}, {}},
      {"entry past the declared total", shortTotal, false, {}, {}},
      {"count larger than the entries", Frame(1, 0x7FFFFFFF, kIntA1), false, {}, {{"a", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool wipe : {false, true}) {
      stringtagpacket packet;
      packet.setInt("stale", 1);
      packet.setString("s", u"stale text");
      // A heap copy of exactly the bytes, so ASan sees any read past them.
      std::vector<uint8_t> exact(c.bytes);
      EXPECT_EQ(wipe ? packet.parseAndWipe(exact.data(), exact.size()) : packet.parse(exact.data(), exact.size()),
                c.ok);
      EXPECT_EQ(packet.strings(), c.strings);
      EXPECT_EQ(packet.ints(), c.ints);
      if (wipe) {
        EXPECT_EQ(exact, std::vector<uint8_t>(exact.size(), 0));  // every byte, good frame or bad
      }
    }
  }
}

// Entries parsed under names the packet held take over their storage: the
// result is as from an empty packet, and the storage keeps nothing of the
// old values (a longer one overwritten by a shorter one, one that grows,
// one that goes).
TEST(StringTagPacket, AParseOverHeldEntriesKeepsNothingOfThem) {
  const std::u16string secret(64, u'S');
  stringtagpacket packet;
  packet.setString("s", secret);
  packet.setString("grows", u"ab");
  packet.setString("goes", secret);
  packet.setInt("n", 1);
  stringtagpacket next;
  next.setString("s", u"ab");
  next.setString("grows", std::u16string(100, u'g'));
  next.setString("new", u"x");
  next.setInt("n", 2);
  std::vector<uint8_t> bytes(next.serializedSize());
  next.serializeTo(bytes.data());
  for (const bool wipe : {false, true}) {
    stringtagpacket held(packet);
    const std::u16string* storage = held.findString("s");
    std::vector<uint8_t> frame(bytes);
    ASSERT_TRUE(wipe ? held.parseAndWipe(frame.data(), frame.size()) : held.parse(frame.data(), frame.size()));
    EXPECT_TRUE(held == next);
    ASSERT_EQ(held.findString("s"), storage);  // the same node and storage
    for (size_t i = storage->size(); i < storage->capacity(); ++i) EXPECT_EQ(storage->data()[i], 0) << i;
  }
}

// A parse into a packet holding entries gives what a parse into an empty
// one gives, for frames with the held names in their order (values filled
// where they lie), and for frames that only nearly have them.
TEST(StringTagPacket, AParseOverTheSameNamesEqualsAFreshParse) {
  stringtagpacket held;
  held.setString("method", u"update_progress");
  held.setString("param:descr", std::u16string(40, u'S'));
  held.setString("param:empty", u"");
  held.setInt("id", 7);
  held.setInt("type", 1);
  auto frame = [](const std::function<void(stringtagpacket&)>& change) {
    stringtagpacket packet;
    packet.setString("method", u"update_progress");
    packet.setString("param:descr", u"short");
    packet.setString("param:empty", std::u16string(100, u'g'));
    packet.setInt("id", -3);
    packet.setInt("type", 2);
    if (change) change(packet);
    std::vector<uint8_t> bytes(packet.serializedSize());
    packet.serializeTo(bytes.data());
    return bytes;
  };
  std::vector<uint8_t> truncated = frame(nullptr);
  truncated[1] -= 3;  // the last entry runs past the total
  std::vector<uint8_t> counted = frame(nullptr);
  counted[5] -= 1;  // one entry fewer than held
  std::vector<uint8_t> reversed = Frame(1, 2, Join({kIntA2, kIntA1}));
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool inPlace;
  } cases[] = {
      {"the same names", frame(nullptr), true},
      {"a value cut at a NUL", frame([](stringtagpacket& p) { p.setString("param:descr", u"a\0b"); }), true},
      {"one name more", frame([](stringtagpacket& p) { p.setInt("z", 1); }), false},
      {"one name other", frame([](stringtagpacket& p) { p.setInt("ie", 1); }), false},
      {"an entry past the total", truncated, false},
      {"a count one less", counted, false},
      {"fewer names, one repeated", reversed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool wipe : {false, true}) {
      stringtagpacket fresh, into(held);
      const std::u16string* storage = into.findString("param:descr");
      std::vector<uint8_t> a(c.bytes), b(c.bytes);
      const bool freshOk = wipe ? fresh.parseAndWipe(a.data(), a.size()) : fresh.parse(a.data(), a.size());
      const bool intoOk = wipe ? into.parseAndWipe(b.data(), b.size()) : into.parse(b.data(), b.size());
      EXPECT_EQ(intoOk, freshOk);
      EXPECT_TRUE(into == fresh);
      if (wipe) {
        EXPECT_EQ(b, std::vector<uint8_t>(b.size(), 0));
      }
      if (c.inPlace) {
        ASSERT_EQ(into.findString("param:descr"), storage);
        for (size_t i = storage->size(); i < storage->capacity(); ++i) EXPECT_EQ(storage->data()[i], 0) << i;
      }
    }
  }
}

TEST(StringTagPacket, AValueEndsAtItsFirstZeroUnit) {
  // Units that look like zero to a careless word or vector test: 0x0100,
  // 0x8000, 0x0080, 0xFFFF, and a zero at every place of a 4-unit word, of
  // the 32- and 64-unit blocks a long value is scanned in, and beyond; the
  // value at an even and at an odd address; with the processor's wide
  // vectors and with the portable form. The frame reads as zeros after.
  std::u16string units = u"\u0100\u8000\u0080\uFFFF\u0001abcdefghij";
  while (units.size() < 150) units += units;
  units.resize(150);
  for (const bool wide : {true, false}) {
    SetStringTagPacketAccelerationEnabled(wide);
    for (const std::string name : {"s", "st"}) {
      for (size_t cut = 0; cut <= units.size(); ++cut) {
        SCOPED_TRACE(name + " " + std::to_string(cut) + (wide ? " wide" : " portable"));
        std::u16string field = units;
        if (cut < field.size()) field[cut] = 0;
        std::vector<uint8_t> entry = {0x01, static_cast<uint8_t>(name.size() + 1), 0, 0, 0};
        entry.insert(entry.end(), name.begin(), name.end());
        entry.push_back(0);
        const uint32_t size = static_cast<uint32_t>(2 * field.size());
        for (int i = 0; i < 4; ++i) entry.push_back(static_cast<uint8_t>(size >> (8 * i)));
        for (char16_t unit : field) {
          entry.push_back(static_cast<uint8_t>(unit));
          entry.push_back(static_cast<uint8_t>(unit >> 8));
        }
        std::vector<uint8_t> exact = Frame(1, 1, entry);
        stringtagpacket packet;
        ASSERT_TRUE(packet.parseAndWipe(exact.data(), exact.size()));
        EXPECT_EQ(*packet.findString(name), units.substr(0, cut));
        EXPECT_EQ(exact, std::vector<uint8_t>(exact.size(), 0));
      }
    }
  }
  SetStringTagPacketAccelerationEnabled(true);
}

// The form with overrides is the form of a copy with them set: names of
// the base before, between and after the overrides, replaced ones, an
// override of the other kind under a base name, and empty sides.
TEST(StringTagPacket, OverridesSerialiseAsACopyWithThemSet) {
  std::mt19937 random(7);
  const char* names[] = {"", "a", "id", "method", "param:s", "type", "z", "\xff"};
  auto randomPacket = [&](int entries) {
    stringtagpacket packet;
    for (int i = 0; i < entries; ++i) {
      const std::string name = names[random() % 8];
      if (random() % 2) packet.setString(name, std::u16string(random() % 5, static_cast<char16_t>(u'a' + i)));
      else packet.setInt(name, static_cast<int32_t>(random()));
    }
    return packet;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const stringtagpacket base = randomPacket(static_cast<int>(random() % 7));
    const stringtagpacket overrides = randomPacket(static_cast<int>(random() % 4));
    stringtagpacket copy(base);
    for (const auto& [name, value] : overrides.strings()) copy.setString(name, value);
    for (const auto& [name, value] : overrides.ints()) copy.setInt(name, value);
    const std::vector<uint8_t> expected = Serialized(copy);
    ASSERT_EQ(base.serializedSizeWith(overrides), expected.size());
    std::vector<uint8_t> written(expected.size());
    base.serializeToWith(written.data(), overrides);
    EXPECT_EQ(written, expected);
  }
}

}  // namespace
