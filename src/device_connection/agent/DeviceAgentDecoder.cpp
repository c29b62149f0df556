// Turns the raw records of a device agent into typed members.

#include <algorithm>

#include "device_connection/agent/DeviceAgent.h"
#include "foundation/streams/ByteStream.h"
#include "foundation/streams/FormattedStream.h"
#include "platform/codepage/CodePage.h"
#include "platform/codepage/CodePageCodecs.h"

namespace DeviceAgent {

namespace {

// Little-endian: bytes 01 02 00 00 give 513. Fewer than four bytes give -1, which looks the same
// as a stored FF FF FF FF; bytes past the fourth are ignored.
int32_t Integer(const CDeviceAgentItem& f) {
  if (f.length() < 4) return -1;
  const uint8_t* b = f.data();
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// noData covers a field that is present but empty. The length is tested first because data() is
// null then.
uint8_t Byte(const CDeviceAgentItem& f, uint8_t noData) { return f.length() ? f.data()[0] : noData; }

std::u16string CutAtNul(std::u16string text) {
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

// Converts with the calling thread's ANSI code page, so the same bytes can give different text on
// threads with different locales.
std::u16string Ansi(const uint8_t* b, size_t n) {
  if (n == 0) return {};
  const auto* text = reinterpret_cast<const char*>(b);
  // The first call only measures. The second must produce exactly that many units, or the text is
  // given up as empty.
  const int units = win::MultiByteToWideChar(win::CP_THREAD_ACP, 0, text, static_cast<int>(n), nullptr, 0);
  if (units <= 0) return {};
  std::u16string out(static_cast<size_t>(units), u'\0');
  if (win::MultiByteToWideChar(win::CP_THREAD_ACP, 0, text, static_cast<int>(n), out.data(), units) != units)
    return {};
  return CutAtNul(std::move(out));
}

// A header byte (encoding in the low four bits, extension blocks when bit
// 0x80 is set) and the text bytes.
std::u16string DeviceString(const uint8_t* b, size_t n) {
  if (n == 0) return {};
  const uint8_t header = b[0];
  size_t at = 1;
  // Skips blocks of a length byte, one further byte and the content, until a length of 0 or from
  // 0x80 up ends the list. Bytes 80 02 07 AA BB 00 00 41: the block at 1 moves on to 5, the end
  // mark there moves on to 7, and the text is "A".
  if (header & 0x80) {
    for (;;) {
      // Both bytes of a block head must be inside the field; a cut-off list gives an empty string.
      if (at + 2 > n) return {};
      const uint8_t length = b[at];
      if (length == 0 || length >= 0x80) {
        at += 2;
        break;
      }
      // Content that would use up the rest of the field is refused, since the end mark must still
      // follow. Here at + 2 is at most n, so the subtraction cannot wrap.
      if (length >= n - (at + 2)) return {};
      at += 2 + length;
    }
  }
  const uint8_t* text = b + at;
  const size_t count = n - at;
  if (count == 0) return {};
  std::u16string out;
  // Encoding 0 is UTF-8 and 1 is big-endian UTF-16, where 00 41 gives "A". Any other value,
  // invalid UTF-8 or an odd UTF-16 byte count gives an empty string.
  switch (header & 0x0F) {
    case 0: {
      bool invalid = false;
      platform::codepage::DecodeUtf8(std::string_view(reinterpret_cast<const char*>(text), count), out, &invalid);
      if (invalid) return {};
      break;
    }
    case 1:
      if (count % 2) return {};
      for (size_t i = 0; i < count; i += 2) out.push_back(static_cast<char16_t>(text[i] << 8 | text[i + 1]));
      break;
    default:
      return {};
  }
  return CutAtNul(std::move(out));
}

// The tag's top bit chooses the format: tag 2 is code page text, and 130, which is 2 with 0x80
// added, carries the header byte. An empty field has null data, but both readers return before
// touching it.
std::u16string Text(uint8_t tag, const CDeviceAgentItem& f) {
  return (tag & 0x80) ? DeviceString(f.data(), f.length()) : Ansi(f.data(), f.length());
}

DataBuffer Blob(const CDeviceAgentItem& f) { return DataBuffer(f.data(), f.length()); }

// The software record's tag 4: 1, then entries of type, length and value.
void ValueBlock(const CDeviceAgentItem& f, int32_t (&values)[3]) {
  // May be null for an empty field, so the length test has to come before b[0] is read.
  const uint8_t* b = f.data();
  const size_t n = f.length();
  if (n == 0 || b[0] != 1) return;
  size_t at = 1;
  while (at < n) {
    if (at + 2 > n) return;
    const uint8_t type = b[at];
    const uint8_t length = b[at + 1];
    if (type == 0 || type > 3) {
      at += 2;
      continue;
    }
    // A value of another size or one cut short ends the parse; the values stored before it stay.
    if (length != 4 || at + 6 > n) return;
    // Types 1 to 3 go to slots 0 to 2. The block 01 02 04 05 00 00 00 puts 5 into values[1].
    values[type - 1] = static_cast<int32_t>(static_cast<uint32_t>(b[at + 2]) | static_cast<uint32_t>(b[at + 3]) << 8 |
                                            static_cast<uint32_t>(b[at + 4]) << 16 |
                                            static_cast<uint32_t>(b[at + 5]) << 24);
    at += 6;
  }
}

// Fields come in ascending tag order, so when a record has both forms of a text, such as 2 and
// 130, the one with the header byte is read later and wins, even if it decodes to nothing.
AgentKind1Entry Kind1(const Fields& fields) {
  AgentKind1Entry e;
  for (const auto& [tag, f] : fields) {
    switch (tag) {
      case 2: case 130: e.text2 = Text(tag, f); break;
      case 3: case 131: e.text3 = Text(tag, f); break;
      case 6: case 134: e.text6 = Text(tag, f); break;
      // For integers the top bit does not mark a second form: 1 and 129 are separate values.
      case 1: e.value1 = Integer(f); break;
      case 129: e.value129 = Integer(f); break;
      case 4: e.value4 = Integer(f); break;
      case 5: e.value5 = Integer(f); break;
      case 7: e.value7 = Integer(f); break;
      default: break;
    }
  }
  return e;
}

// Follows the same tag pairing as Kind1, with the higher tag winning.
AgentKind2Entry Kind2(const Fields& fields) {
  AgentKind2Entry e;
  for (const auto& [tag, f] : fields) {
    switch (tag) {
      case 1: e.value1 = Integer(f); break;
      case 129: e.value129 = Integer(f); break;
      case 3: e.value3 = Integer(f); break;
      case 2: case 130: e.text2 = Text(tag, f); break;
      case 4: case 132: e.text4 = Text(tag, f); break;
      case 5: case 133: e.text5 = Text(tag, f); break;
      case 6: case 134: e.text6 = Text(tag, f); break;
      case 7: case 135: e.text7 = Text(tag, f); break;
      case 8: case 136: e.text8 = Text(tag, f); break;
      case 9: case 137: e.text9 = Text(tag, f); break;
      case 10: case 138: e.text10 = Text(tag, f); break;
      default: break;
    }
  }
  return e;
}

ServiceBookEntry ServiceBook(const Fields& fields) {
  ServiceBookEntry e;
  for (const auto& [tag, f] : fields) {
    switch (tag) {
      case 1: e.value1 = Integer(f); break;
      case 129: e.value129 = Integer(f); break;
      case 2: case 130: e.name = Text(tag, f); break;
      case 3: case 131: e.identifier = Text(tag, f); break;
      case 4: case 132: e.service_type = Text(tag, f); break;
      case 5: e.data = Blob(f); break;
      // The present bits record that the tag occurred, so a reader can tell a missing field from
      // one whose value is -1 or empty.
      case 6: e.value6 = Integer(f); e.present |= kServiceBookHas6; break;
      case 7: e.value7 = Integer(f); e.present |= kServiceBookHas7; break;
      case 8: e.text8 = Text(tag, f); e.present |= kServiceBookHas8; break;
      case 9: e.ssid = Integer(f); e.present |= kServiceBookHasSsid; break;
      default: break;
    }
  }
  return e;
}

// Writes into the caller's struct and touches only members whose tag occurs, so the others keep
// what they held.
void Hardware(AgentHardwareInfo& h, const Fields& fields) {
  for (const auto& [tag, f] : fields) {
    switch (tag) {
      case 1: h.value1 = Integer(f); break;
      case 129: h.value129 = Integer(f); break;
      case 2: h.value2 = Integer(f); break;
      case 4: h.value4 = Integer(f); break;
      case 5: h.value5 = Integer(f); break;
      case 6: h.value6 = Integer(f); break;
      case 11: h.value11 = Integer(f); break;
      case 12: h.value12 = Integer(f); break;
      case 14: h.screen_width = Integer(f); break;
      case 13: h.screen_height = Integer(f); break;
      case 9: h.byte9 = Byte(f, 0); break;
      case 10: h.blob10 = Blob(f); break;
      case 16: case 144: h.text16 = Text(tag, f); break;
      case 8: case 136: h.text8 = Text(tag, f); break;
      case 3: case 131: h.model = Text(tag, f); break;
      case 15: case 143: h.text15 = Text(tag, f); break;
      case 17: case 145: h.text17 = Text(tag, f); break;
      case 7: case 135: h.text7 = Text(tag, f); break;
      default: break;
    }
  }
}

void Software(AgentSoftwareInfo& s, const Fields& fields) {
  for (const auto& [tag, f] : fields) {
    switch (tag) {
      case 1: s.value1 = Integer(f); break;
      case 129: s.value129 = Integer(f); break;
      // The one field here with a structure of its own; slots it does not mention keep their
      // earlier values.
      case 4: ValueBlock(f, s.block_values); break;
      case 7: s.byte7 = Byte(f, 0); break;
      case 2: case 130: s.platform_version = Text(tag, f); break;
      case 3: case 131: s.software_version = Text(tag, f); break;
      case 6: case 134: s.text6 = Text(tag, f); break;
      case 5: case 133: s.text5 = Text(tag, f); break;
      case 10: case 138: s.text10 = Text(tag, f); break;
      case 8: case 136: s.text8 = Text(tag, f); break;
      case 9: s.value9 = Integer(f); break;
      default: break;
    }
  }
}

void Kind5(AgentKind5Info& k, const Fields& fields) {
  for (const auto& [tag, f] : fields) {
    switch (tag) {
      case 1: k.value1 = Integer(f); break;
      case 129: k.value129 = Integer(f); break;
      case 2: k.value2 = Integer(f); break;
      case 3: k.value3 = Integer(f); break;
      case 4: k.value4 = Integer(f); break;
      case 5: k.value5 = Integer(f); break;
      default: break;
    }
  }
}

// Decodes three fields and also packs the record back into one run of tagged bytes, in ascending
// tag order.
void Capabilities(AgentCapabilities& c, const Fields& fields) {
  ByteStream bytes;
  FormattedStream stream(bytes);
  for (const auto& [tag, f] : fields) {
    if (tag == 1) c.value1 = Integer(f);
    if (tag == 129) c.value129 = Integer(f);
    if (tag == 16) c.byte16 = Byte(f, 255);
    // Tests in a row instead of a switch, because tags 1, 16 and 129 are both decoded and packed.
    // Only tag 100 is left out.
    if (tag != 100) stream.WriteTaggedBytes(tag, f.data(), static_cast<int32_t>(f.length()));
  }
  c.capabilities.assign(bytes.Data(), static_cast<size_t>(bytes.Length()));
}

}  // namespace

// The top byte of the id picks the decoder: 0x06000001 >> 24 is 6, a service book. Kinds 1, 2 and
// 6 append an entry per record. The others fill a single struct, so with several such records a
// later one overwrites the fields it carries. Unknown kinds are skipped.
void CDeviceAgent::decode_record(DeviceAgentInfo& info, uint32_t id, const Fields& fields) {
  switch (id >> 24) {
    case 1: info.kind1.push_back(Kind1(fields)); break;
    case 2: info.kind2.push_back(Kind2(fields)); break;
    case 3: Hardware(info.hardware, fields); break;
    case 4: Software(info.software, fields); break;
    case 5: Kind5(info.kind5, fields); break;
    case 6: info.service_books.push_back(ServiceBook(fields)); break;
    case 7: Capabilities(info.capabilities, fields); break;
    default: break;
  }
}

int CDeviceAgent::decode(DeviceAgentInfo& info) const {
  if (!loaded) return 1;
  // Appends to the lists already in info without clearing them, so pass a fresh one unless the
  // results should merge.
  for (const auto& [id, fields] : records) decode_record(info, id, fields);
  // Compares UTF-16 code units, not by language rules. The sort is not stable, so entries with
  // equal keys may come out in any order.
  std::sort(info.kind1.begin(), info.kind1.end(),
            [](const AgentKind1Entry& a, const AgentKind1Entry& b) { return a.text2 < b.text2; });
  std::sort(info.kind2.begin(), info.kind2.end(), [](const AgentKind2Entry& a, const AgentKind2Entry& b) {
    const bool aHas = !a.text4.empty();
    const bool bHas = !b.text4.empty();
    // Entries with text4 come before those without. Each group then has its own key, text4 in the
    // first and text2 in the second, which keeps the ordering consistent as std::sort requires.
    if (aHas != bHas) return aHas;
    return aHas ? a.text4 < b.text4 : a.text2 < b.text2;
  });
  std::sort(info.service_books.begin(), info.service_books.end(),
            [](const ServiceBookEntry& a, const ServiceBookEntry& b) {
              // service_type only decides between entries of the same name.
              if (a.name != b.name) return a.name < b.name;
              return a.service_type < b.service_type;
            });
  return 0;
}

}  // namespace DeviceAgent
