/*
 * Exercises the readers for OS, DSP OS, application and RAM image metrics, along with version
 * text, file system compatibility and the text reports. A builder produces a little-endian record,
 * the test overwrites words at chosen offsets, a set call takes the bytes in, and getters, checks
 * or Dump show what was understood. The record's version decides which fields exist, so getters
 * for later fields answer with a default on older records. Offsets and lengths read from a record
 * must stay within the bytes supplied.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cfp/model/metrics/App.h"
#include "cfp/model/metrics/DSPOS.h"
#include "cfp/model/metrics/FileSystemHeader.h"
#include "cfp/model/metrics/FormatVersion.h"
#include "cfp/model/memory/Mapping.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/model/metrics/RamImageMetrics.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;
using namespace cfp_test;

// Subtracts a shift, as an image whose first byte belongs at `shift` does.
class ShiftMapping : public Mapping {
 public:
  explicit ShiftMapping(uint32_t shift) : shift_(shift) {}
  // Both directions wrap modulo 2^32. The readers apply Unmap to stored addresses: with a shift of
  // 0x01000000, a stored 0x01010000 comes out as 0x00010000.
  uint32_t Map(uint32_t v) const override { return v + shift_; }
  uint32_t Unmap(uint32_t v) const override { return v - shift_; }

 private:
  uint32_t shift_;
};

// The record in a buffer of exactly its size, so AddressSanitizer sees any
// read past it.
std::unique_ptr<uint8_t[]> Exact(const Bytes& bytes, size_t n) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[n ? n : 1]);
  // Asking for more than the record holds would leave the tail uninitialised, so callers keep n
  // within its size.
  std::memcpy(out.get(), bytes.data(), std::min(n, bytes.size()));
  return out;
}

int SetOS(OS& os, const Record& r, uint32_t length = OS::kOwnLength, const Mapping* mapping = nullptr) {
  // The real buffer size travels apart from length, so a test can state a length the buffer does
  // not have. With kOwnLength the reader uses the record's own length word at offset 4, in layouts
  // that have one.
  return os.SetMetrics(r.data(), length, mapping, r.size());
}

TEST(OSMetrics, SetMetricsResults) {
  OS os;
  EXPECT_EQ(os.CheckMetricsVersion(), kNothingToDo);
  EXPECT_EQ(os.SetMetrics(nullptr, 4, nullptr, 4), kBadArgument);
  Record r = OsMetrics(0x3000C);
  EXPECT_EQ(os.SetMetrics(r.data(), 0, nullptr, r.size()), kBadArgument);

  EXPECT_EQ(SetOS(os, Record(8)), 0);  // version 0: set, not present
  EXPECT_TRUE(os.HasMetrics());
  EXPECT_FALSE(os.IsPresent());

  // In this layout word 8 is the start and word 12 the end. Zero in either one is refused.
  EXPECT_EQ(SetOS(os, OsMetrics(0x3000C).U32(8, 0)), kBadAddress);
  EXPECT_FALSE(os.IsPresent());
  EXPECT_EQ(SetOS(os, OsMetrics(0x3000C).U32(12, 0)), kBadAddress);

  EXPECT_EQ(SetOS(os, OsMetrics(0x00040000)), kUnsupportedLayout);
  EXPECT_TRUE(os.IsPresent());  // the copy is kept
  EXPECT_EQ(os.GetMetricsVersion(), 0x00040000u);

  EXPECT_EQ(SetOS(os, OsMetrics(1).U32(4, 1)), kAppMetricsTooNew);
  EXPECT_EQ(SetOS(os, OsMetrics(0x3000C)), 0);
  EXPECT_EQ(os.GetStart(), 0x01010000u);
  EXPECT_EQ(os.GetHardwareIDByte(1), 5);
  EXPECT_EQ(os.GetHardwareIDByte(2), -1);
}

// The first layout has no length word: start and end sit at offsets 4 and 8, where later layouts
// keep the length and the start. It is also all or nothing, so 100 of its 128 bytes are refused,
// while a later layout may be cut short.
TEST(OSMetrics, FirstLayoutAndTruncations) {
  Record r(128);
  r.U32(0, 0x10000).U32(4, 0x01010000).U32(8, 0x01200000).U32(120, 0x00000505).U32(124, 0x11111111);
  OS os;
  EXPECT_EQ(SetOS(os, r, 128), 0);
  EXPECT_EQ(os.GetStart(), 0x01010000u);
  EXPECT_EQ(os.GetEnd(), 0x01200000u);
  EXPECT_EQ(os.GetHardwareID(), 0x00000505u);
  EXPECT_EQ(os.GetVersion(), 0u);
  OS short100;
  auto hundred = Exact(r, 100);
  EXPECT_EQ(short100.SetMetrics(hundred.get(), 100, nullptr, 100), kBadArgument);
  EXPECT_FALSE(short100.HasMetrics());

  // Every truncation of a full record, own length or given length: a clear
  // code and nothing read past the bytes.
  const Record full = OsMetrics(0x30011);
  for (size_t n = 0; n <= full.size(); n += 3) {
    auto bytes = Exact(full, n);
    OS a, b;
    const int own = a.SetMetrics(bytes.get(), OS::kOwnLength, nullptr, n);
    const int given = b.SetMetrics(bytes.get(), 460, nullptr, n);
    EXPECT_EQ(own, given) << n;
    // Below 4 bytes there is no whole version word. At 12 bytes the end word is missing and reads
    // as zero, hence kBadAddress. At 15 bytes three of its four bytes are there, and the third
    // byte of 0x01100000 is 0x10, so the end is already nonzero and the record passes. The steps
    // of 3 make cuts land inside words as well as between them.
    EXPECT_EQ(own, n < 4 ? kBadArgument : n < 15 ? kBadAddress : 0) << n;
  }
  OS zero;
  EXPECT_EQ(SetOS(zero, OsMetrics(0x30011).U32(4, 0)), kBadAddress);  // a length word of 0 copies nothing
  // A length word of 0xFFFFFFFF copies only what is there.
  OS big;
  Record huge = OsMetrics(0x30011).U32(4, 0xFFFFFFFF);
  auto bytes = Exact(huge, 200);
  EXPECT_EQ(big.SetMetrics(bytes.get(), OS::kOwnLength, nullptr, 200), 0);
}

TEST(OSMetrics, MappingUnmapsStartAndEnd) {
  ShiftMapping shift(0x01000000);
  OS os;
  EXPECT_EQ(SetOS(os, OsMetrics(0x3000C), OS::kOwnLength, &shift), 0);
  EXPECT_EQ(os.GetStart(), 0x00010000u);
  EXPECT_EQ(os.GetEnd(), 0x00100000u);
  // The zero check applies to the unmapped value: 0x01010000 - 0x01010000 is 0, so a start that is
  // nonzero in the record is still refused.
  ShiftMapping toZero(0x01010000);
  EXPECT_EQ(SetOS(os, OsMetrics(0x3000C), OS::kOwnLength, &toZero), kBadAddress);
}

TEST(OSMetrics, KernelMetrics) {
  OS os;
  ASSERT_EQ(SetOS(os, OsMetrics(0x3000C, 0x00000505)), 0);
  Record k = KernelMetrics(0x10001, 0x00000505);
  EXPECT_EQ(os.SetKernelMetrics(nullptr, 124, 124), kBadArgument);
  EXPECT_EQ(os.SetKernelMetrics(k.data(), OS::kOwnLength, k.size()), 0);
  // Kernel metrics must carry the hardware ID of the OS record set before them. 0x605 against
  // 0x505 gives kBadAddress, the same code as a bad start or end.
  Record other = KernelMetrics(0x10001, 0x00000605);
  EXPECT_EQ(os.SetKernelMetrics(other.data(), 124, other.size()), kBadAddress);
  Record newer = KernelMetrics(0x20000, 0x00000505);
  EXPECT_EQ(os.SetKernelMetrics(newer.data(), 124, newer.size()), kUnsupportedLayout);
  EXPECT_EQ(os.SetKernelMetrics(k.data(), 124, 15), kBadArgument);
}

TEST(OSMetrics, FieldDefaultsByVersion) {
  OS old;
  // The words are filled in, but version 0x30001 predates these fields, so the getters must ignore
  // the stored 3, 7 and 0x04000000. The defaults differ: -1 for a count, 0xFFFFFFFF for a version
  // and 0 for the radio code.
  ASSERT_EQ(SetOS(old, OsMetrics(0x30001).U32(164, 3).U32(172, 7).U32(184, 0x04000000).U32(200, 3)), 0);
  EXPECT_EQ(old.GetHWVCount(), -1);
  EXPECT_EQ(old.GetCompanionVersion(), 0xFFFFFFFFu);
  EXPECT_EQ(old.GetFSCodeVersion(), 0xFFFFFFFFu);
  EXPECT_EQ(old.GetRadioCode(), 0u);
  EXPECT_EQ(old.GetPackageVersion(), nullptr);
  OS fresh;
  EXPECT_EQ(fresh.GetHWVCount(), -1);

  OS os;
  Record r = OsMetrics(0x30011).U32(172, 7).U32(200, 3).U32(236, 0x08000000).U32(240, 0x01020000);
  r.U32(176, 300).Text(300, "4.2.1.5 (Bundle)", 40);
  ASSERT_EQ(SetOS(os, r), 0);
  EXPECT_EQ(os.GetCompanionVersion(), 7u);
  EXPECT_EQ(os.GetRadioCode(), 3u);
  EXPECT_EQ(os.GetRAMStart(), 0x08000000u);
  EXPECT_EQ(os.GetCodeSignatureTable(), 0x01020000u);
  EXPECT_STREQ(os.GetPackageVersion(), "4.2.1.5 (Bundle)");
  // Word 176 is the offset of the package text. 461 lies beyond the 460-byte copy, and a
  // ten-character text at 450 fills it to the last byte with no room for a terminator, so both
  // give nullptr instead of an unbounded string.
  r.U32(176, 461);
  ASSERT_EQ(SetOS(os, r), 0);
  EXPECT_EQ(os.GetPackageVersion(), nullptr);
  r.U32(176, 450).Text(450, "0123456789", 10);  // runs to the end of the copy
  ASSERT_EQ(SetOS(os, r), 0);
  EXPECT_EQ(os.GetPackageVersion(), nullptr);

  // A companion device and its offset.
  ASSERT_EQ(SetOS(os, OsMetrics(0x30011, 0x05000F04).U32(172, 0x100)), 0);
  EXPECT_TRUE(os.IsCompanionDevice());
  uint32_t offset = 0;
  // Word 172 is 0x100 here. A second argument of 0xFF is refused and 0x100 is accepted, giving
  // 0x1000 + 0x100 = 0x1100.
  EXPECT_EQ(os.GetCompanionOffset(0x1000, 0xFF, offset), kBadArgument);
  EXPECT_EQ(os.GetCompanionOffset(0x1000, 0x100, offset), 0);
  EXPECT_EQ(offset, 0x1100u);
}

TEST(OSMetrics, HWVListAndVersionTableStayInsideTheCopy) {
  Record r = OsMetrics(0x3000F).U32(160, 450).U32(164, 5);
  r.U32(450, 0x04020001).U32(454, 0x0E010203).U32(458, 0x01000000);
  OS os;
  ASSERT_EQ(SetOS(os, r), 0);
  // The stored count is reported unchanged, so it alone does not bound the list. Entries are 4
  // bytes: entry 1 covers 454 to 457, but entry 2 would end at 462, past the 460-byte copy, and is
  // refused although the count is 5.
  EXPECT_EQ(os.GetHWVCount(), 5);
  ASSERT_NE(os.GetHWVEntry(0), nullptr);
  EXPECT_EQ(os.GetHWVEntry(0)[0], 0x01);
  ASSERT_NE(os.GetHWVEntry(1), nullptr);
  EXPECT_EQ(os.GetHWVEntry(2), nullptr);
  EXPECT_EQ(os.GetHWVEntry(-1), nullptr);
  // Entry 4 lies 16 bytes on, and 0xFFFFFFF0 + 16 is 0 in 32 bits. A bounds check done on the
  // wrapped sum would accept it and return the start of the record.
  ASSERT_EQ(SetOS(os, r.U32(160, 0xFFFFFFF0)), 0);  // offsets that wrap 32 bits
  EXPECT_EQ(os.GetHWVEntry(4), nullptr);

  // Word 228 is the table's offset and word 232 its size in bytes. An entry takes 8 bytes: a
  // 32-bit value, a 16-bit id and a style byte. Id 3 is therefore the second entry, at 308.
  Record t = OsMetrics(0x3000F).U32(228, 300).U32(232, 24);
  t.U32(300, 0x00030002).U16(304, 1).U8(306, 1);
  t.U32(308, 0x01020304).U16(312, 3).U8(314, 0);
  ASSERT_EQ(SetOS(os, t), 0);
  uint32_t value = 0;
  // Starts at a value the table does not hold, so the later check for 0 proves that style was
  // written.
  uint8_t style = 9;
  EXPECT_TRUE(os.FindVersion(3, value, style));
  EXPECT_EQ(value, 0x01020304u);
  EXPECT_EQ(style, 0);
  EXPECT_FALSE(os.FindVersion(4, value, style));
  ASSERT_EQ(SetOS(os, t.U32(228, 456).U32(232, 0xFFFFFFFF)), 0);
  EXPECT_FALSE(os.FindVersion(3, value, style));
}

TEST(FormatVersion, Styles) {
  struct Case {
    uint32_t value;
    int style;
    const char* text;
  };
  // The style decides how the 32 bits are cut. The low half of 0x04028005 is 0x8005: style 2
  // splits off its top bit, giving 1 and 5, while style 0 splits it into bytes, 128 and 5. Style 4
  // splits off two bits, so 0xC005 becomes 3 and 5. Style 3 joins the middle bytes, 0x0203 = 515.
  // Style 5 prints the two low bytes in hex.
  const Case cases[] = {
      {0x04028005, 2, "4.2.1.5"}, {0x04028005, 0, "4.2.128.5"}, {0x01020304, 3, "1.515.4"},
      {0x0102C005, 4, "1.2.3.5"}, {0x00001234, 5, "12.34"},     {0x0102ABCD, 7, "0x0102ABCD\n"},
      {0x0003000C, 1, "3.12"},    {0x01020304, 6, "1.2.772"},   {0xFFFFFFFF, 2, "255.255.1.32767"},
  };
  for (const auto& c : cases) {
    char buffer[kVersionTextSize];
    EXPECT_STREQ(FormatVersion(c.value, c.style, buffer, sizeof buffer), c.text) << c.value << " " << c.style;
  }
  char small[4];
  // Four bytes hold three characters and the terminator, so the text is cut short but still
  // terminated.
  EXPECT_STREQ(FormatVersion(0x04028005, 0, small, sizeof small), "4.2");
}

TEST(FileSystemCheck, CompatibilityRules) {
  auto check = [](uint32_t osFS, uint32_t headerFS, uint8_t compatByte = 0) {
    OS os;
    EXPECT_EQ(SetOS(os, OsMetrics(0x30006).U32(184, osFS)), 0);
    FileSystemHeader header;
    header.SetFSCodeVersion(headerFS);
    if (compatByte) header.SetCompatByte(1, compatByte);
    return os.CheckFileSystem(header);
  };
  // An OS file system older than the header's is refused unless compatibility byte 1 comes down to
  // the OS's major number, as 0x03 does for OS 3 and header 4. An unknown header version,
  // 0xFFFFFFFF, passes. The pair 5.1 and 10 passes while 5.2 and 10 does not, so the rule is more
  // than a comparison of major numbers.
  EXPECT_EQ(check(0x04000000, 0x03000000), 0);
  EXPECT_EQ(check(0x03000000, 0x04000000), kFSIncompatible);
  EXPECT_EQ(check(0x03000000, 0x04000000, 0x03), 0);
  EXPECT_EQ(check(0x04000000, 0xFFFFFFFF), 0);
  EXPECT_EQ(check(0x05010000, 0x0A000000), 0);
  EXPECT_EQ(check(0x05020000, 0x0A000000), kFSIncompatible);
  EXPECT_EQ(check(0x07000000, 0x07010000), 0);

  OS old;
  EXPECT_EQ(SetOS(old, OsMetrics(0x30005).U32(184, 0x03000000)), 0);
  FileSystemHeader h;
  h.SetFSCodeVersion(0x04000000);
  EXPECT_EQ(old.CheckFileSystem(h), 0);

  // An OS with a linked application: its FS version must suit the header's.
  OS os;
  ASSERT_EQ(SetOS(os, OsMetrics(0x30006).U32(184, 0x0A000000).U32(136, 0x01200000)), 0);
  Record app = AppMetrics(0x10003).U32(92, 0x02000000);
  ASSERT_EQ(os.SetAppMetrics(app.data(), 112, app.size()), 0);
  EXPECT_EQ(os.GetAppFSVersion(), 0x02000000u);
  FileSystemHeader header;
  header.SetFSCodeVersion(0x0A000000);
  // The application's version 2 is compared with the header's by major number: 3 is a mismatch,
  // while 2.1 passes against 2.0.
  header.SetAppFSCodeVersion(0x03000000);
  EXPECT_EQ(os.CheckFileSystem(header), kAppFSMismatch);
  header.SetAppFSCodeVersion(0x02010000);
  EXPECT_EQ(os.CheckFileSystem(header), 0);
}

TEST(FileSystemHeader, SettersAndStoredForm) {
  FileSystemHeader h;
  EXPECT_EQ(h.GetFSCodeVersion(), 0u);
  EXPECT_FALSE(h.IsValid());
  h.SetFSCodeVersion(0x0402000E);
  // Setting the version also stores its top byte as compatibility byte 0. Valid indexes are 0 to
  // 7, so writing index 8 changes nothing and reading it gives 0.
  EXPECT_EQ(h.GetCompatByte(0), 0x04);
  h.SetCompatByte(8, 9);
  EXPECT_EQ(h.GetCompatByte(8), 0);
  h.SetSectorsLoaded(3);
  h.SetSectorSize(0x10000);
  h.SetAppFSCodeVersion(0x01000000);
  h.SetCompatByte(7, 0x77);
  h.SetHardwareID(0x00000505);
  // Left uninitialised, so the comparison below also shows that Write fills the whole 40 bytes.
  // Compatibility byte 7 lands at 28 + 7 = 35.
  uint8_t out[40];
  h.Write(out);
  Record expected(40);
  expected.U32(0, 0xD7F02D1F).U32(4, 0x10005).U32(8, 40).U32(12, 3).U32(16, 0x10000).U32(20, 0x0402000E);
  expected.U32(24, 0x01000000).U8(28, 4).U8(35, 0x77).U32(36, 0x505);
  EXPECT_EQ(Bytes(out, out + 40), expected.bytes());
}

TEST(DSPOSMetrics, SetAndRead) {
  DSPOS d;
  Record r = DspOsMetrics(0xFFFF);
  EXPECT_EQ(d.SetMetrics(r.data(), 44, r.size()), kFormatError);
  EXPECT_EQ(d.SetMetrics(nullptr, 44, 44), kBadArgument);
  EXPECT_EQ(d.SetMetrics(Record(8).data(), 8, 8), 0);
  EXPECT_TRUE(d.HasMetrics());
  EXPECT_FALSE(d.IsPresent());
  Record ok = DspOsMetrics(0x10003).U32(28, 0x100).U32(32, 0x180).U32(12, 1);
  EXPECT_EQ(d.SetMetrics(ok.data(), DSPOS::kOwnLength, ok.size()), 0);
  EXPECT_EQ(d.GetStart(), 0x01800000u);
  // The overflow size is the difference of words 32 and 28: 0x180 - 0x100 = 0x80.
  EXPECT_EQ(d.GetOverflowSize(), 0x80u);
  EXPECT_EQ(d.GetLDRBlocks(), 0u);  // not in 1.3 metrics
  EXPECT_EQ(d.HasKernelMetrics(), 1u);
  // These metrics give no hardware ID of their own; it reads 0 until kernel metrics are set.
  EXPECT_EQ(d.GetHardwareID(), 0u);
  Record k = KernelMetrics(0x10001, 0x00000405);
  EXPECT_EQ(d.SetKernelMetrics(k.data(), 124, k.size()), 0);
  EXPECT_EQ(d.GetHardwareID(), 0x00000405u);
  DSPOS first(DspOsMetrics(0x10000).data(), 44, 44);
  EXPECT_EQ(first.GetStart(), 0u);
}

TEST(AppMetrics, MappingAndShortRecords) {
  ShiftMapping shift(0x1000);
  App app;
  EXPECT_FALSE(app.SetMetrics(nullptr, 112, &shift, 0));
  Record r = AppMetrics(0x10007).U32(72, 0x01200400).U32(76, 0x08001000).U32(80, 0x40001000).U8(108, 5);
  // The fields count only when the record reaches them.
  for (uint32_t length : {76u, 80u, 84u, 112u}) {
    // A new object for each length keeps a field from an earlier, longer record from showing
    // through. The RAM start occupies bytes 76 to 79 and the IRAM start 80 to 83, so lengths 80
    // and 84 are the first to include them.
    App a;
    ASSERT_TRUE(a.SetMetrics(r.data(), length, &shift, r.size())) << length;
    EXPECT_EQ(a.GetStart(), 0x011FF000u);
    EXPECT_EQ(a.GetAPIChecksum(), 0x011FF400u);
    EXPECT_EQ(a.GetRAMStart(), length >= 80 ? 0x08000000u : 0u) << length;
    EXPECT_EQ(a.GetIRAMStart(), length >= 84 ? 0x40000000u : 0u) << length;
  }
  ASSERT_TRUE(app.SetMetricsRaw(r.data(), r.size()));
  EXPECT_EQ(app.GetVersionStyle(), 5);
  ASSERT_TRUE(app.SetMetricsRaw(AppMetrics(0x10006).data(), 112));
  EXPECT_EQ(app.GetVersionStyle(), kFieldNotInMetrics);
  ASSERT_TRUE(app.SetMetricsRaw(Record(8).data(), 8));
  EXPECT_FALSE(app.IsPresent());
  ASSERT_TRUE(app.SetMetricsRaw(AppMetrics(0x20000).data(), 112));
  // The set call accepts a version that is too new; callers learn of it through
  // CheckMetricsVersion.
  EXPECT_EQ(app.CheckMetricsVersion(), kAppMetricsTooNew);
}

TEST(RamImageMetrics, FormatAndFields) {
  RamImageMetrics m;
  Record bad = RamImageMetricsRecord(0x20000);
  EXPECT_EQ(m.SetMetrics(bad.data(), 128, bad.size()), kFormatError);
  EXPECT_EQ(m.SetMetrics(nullptr, 128, 128), kBadArgument);
  Record old = RamImageMetricsRecord(0x10006).U32(32, 1).U32(28, 0x03090077);
  ASSERT_EQ(m.SetMetrics(old.data(), 128, old.size()), 0);
  // Word 32 is set, but the tunnel flag does not count in version 0x10006. The same word counts in
  // 0x10009 below.
  EXPECT_FALSE(m.HasTunnel());
  EXPECT_EQ(m.GetCFPVersion(), 0x03090077u);
  EXPECT_EQ(m.GetHWVCount(), -1);
  Record hwv = RamImageMetricsRecord(0x10009).U32(32, 1).U32(40, 64).U32(44, 2).U32(64, 0x0203000E);
  ASSERT_EQ(m.SetMetrics(hwv.data(), RamImageMetrics::kSize, hwv.size()), 0);
  EXPECT_TRUE(m.HasTunnel());
  EXPECT_EQ(m.GetHWVCount(), 2);
  ASSERT_NE(m.GetHWVEntry(0), nullptr);
  EXPECT_EQ(m.GetHWVEntry(0)[0], 0x0E);
  EXPECT_EQ(m.GetHWVEntry(2), nullptr);
  ASSERT_EQ(m.SetMetrics(hwv.U32(40, 124).data(), 128, 128), 0);
  EXPECT_EQ(m.GetHWVEntry(1), nullptr);  // past the 128 bytes
}

TEST(MetricsReports, OSDumpLines) {
  Record r = OsMetrics(0x3000F).U32(136, 0).U32(168, 1).U32(192, 1).U32(160, 400).U32(164, 2);
  // Bytes 2 and 3 of 0x0402000E appear in the report as the range 0x02 to 0x04. The end address is
  // exclusive in the record, so 0x01100000 prints as 0x010FFFFF.
  r.U32(400, 0x0402000E).U32(404, 0x000000FF);
  OS os;
  ASSERT_EQ(SetOS(os, r), 0);
  os.SetSVNumber(12);
  Record k = KernelMetrics(0x10001, 0x505);
  ASSERT_EQ(os.SetKernelMetrics(k.data(), 124, 124), 0);
  RecordingNotifier n;
  os.Dump(&n, 2, "OS");
  for (const char* line :
       {"OS Version:            4.2.0.261\n", "    Hardware ID:       0x00000505 Qor test hardware\n",
        "    FS Code Version:   unknown\n", "    SV Number:         12\n", "    OS Address:        0x01010000-0x010FFFFF\n",
        "    App Start:         * No Application Linked *\n", "    IRAM End:          no IRAM!\n",
        "    STP Protocol Ver:  0.0.0 (legacy OS)\n",
        "\n    HWV:\n        RAMImage Compat      000E - [0x02 - 0x04], 0x00\n",
        "    Kernel Version:        4.2.0.5\n", "\n    Version Table:\n"})
    EXPECT_NE(n.printed.find(line), std::string::npos) << line << "\n" << n.printed;
  n.Clear();
  // A record without metrics still gets a one-line report, whereas an object that was never set
  // prints nothing.
  OS absent;
  SetOS(absent, Record(8));
  absent.Dump(&n, 2, "Installer");
  EXPECT_EQ(n.printed, "Installer * Not present *\n\n");
  OS unset;
  n.Clear();
  unset.Dump(&n, 2, "x");
  EXPECT_EQ(n.printed, "");
}

TEST(MetricsReports, DSPOSAndAppDumps) {
  DSPOS d;
  Record m = DspOsMetrics(0x10005).U32(8, 0x0102800A).U32(40, 1).U32(12, 1);
  ASSERT_EQ(d.SetMetrics(m.data(), 44, m.size()), 0);
  Record k = KernelMetrics(0x10001, 0x505);
  ASSERT_EQ(d.SetKernelMetrics(k.data(), 124, k.size()), 0);
  RecordingNotifier n;
  d.Dump(&n, 2);
  for (const char* line : {"DSPOS Version:         1.2.1.10\n", "    Metrics Version:   1.5\n",
                           "    DSP OS Address:    0x01800000-0x01880000\n",
                           "    Radio Code:        Reserved radio code linked\n",
                           "    Kernel Version:        4.2.0.5\n"})
    EXPECT_NE(n.printed.find(line), std::string::npos) << line << "\n" << n.printed;

  App app;
  Record a = AppMetrics(0x10007).U8(108, 0).U32(100, 1).U32(20, 0x08200004);
  ASSERT_TRUE(app.SetMetricsRaw(a.data(), a.size()));
  n.Clear();
  app.Dump(&n, 0);
  EXPECT_EQ(n.printed, "");
  app.Dump(&n, 2);
  for (const char* line : {"App:\n", "    Version:           1.2.3.4 (0x01020304)\n",
                           "    Memory Map:        0x01200000-0x012FFFFF\n", "    RAM Map:           ?-0x08200000\n",
                           "    IRAM Map:          Unused\n", "    App Type:          JVM\n"})
    EXPECT_NE(n.printed.find(line), std::string::npos) << line << "\n" << n.printed;

  // The OS report carries its application's.
  OS os;
  // A nonzero word 136 marks the OS as having a linked application. At level 1 its report keeps
  // the version but drops the memory map.
  ASSERT_EQ(SetOS(os, OsMetrics(0x3000C).U32(136, 0x01200000)), 0);
  ASSERT_EQ(os.SetAppMetricsRaw(a.data(), a.size()), 0);
  n.Clear();
  os.Dump(&n, 1, "OS");
  EXPECT_NE(n.printed.find("App:\n    Version:           1.2.3.4 (0x01020304)\n"), std::string::npos) << n.printed;
  EXPECT_EQ(n.printed.find("Memory Map"), std::string::npos);
}

}  // namespace
