/*
 * Checks a set of small image formats at the edges of what each accepts. Each test assembles an
 * image byte by byte or through a generator, loads it, and compares the accepted length, parsed
 * fields and printed text. It then changes one length, tag or pointer and expects a particular
 * error code. The part and label lists are also built through their own add and remove calls,
 * where the order matters because removal moves later entries down. Several tests reuse one image
 * object, so they also show what a failed load leaves behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "cfp/images/small/AppFileImage.h"
#include "cfp/images/small/BootromFileImage.h"
#include "cfp/images/small/LDRFileImage.h"
#include "cfp/images/small/LabelFileImage.h"
#include "cfp/images/small/QCNVFileImage.h"
#include "cfp/images/small/SwPartListFileImage.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Bytes;
namespace fs = std::filesystem;

// Overwrites four bytes in place, low byte first. The buffer must already reach at + 4, since
// nothing here grows it.
void Put32(Bytes& b, size_t at, uint32_t v) { WriteLE32(b.data() + at, v); }

// One LDR block: address, count, flags, data unless flags bit 0, padding.
void LdrBlock(Bytes& out, uint32_t count, uint16_t flags) {
  // The block starts at the current end, so calling this repeatedly builds a stream.
  const size_t at = out.size();
  out.resize(at + 10);
  Put32(out, at, 0xFF800000);
  // The count is written even when no data follows, so a reader must look at the flags before
  // skipping count bytes.
  Put32(out, at + 4, count);
  out[at + 8] = static_cast<uint8_t>(flags);
  out[at + 9] = static_cast<uint8_t>(flags >> 8);
  // The data bytes start straight after the 10-byte header, before any padding.
  if ((flags & 1) == 0) out.resize(out.size() + count, 0x11);
  // Rounds the whole stream up to a multiple of 4. A block with 5 data bytes takes 10 + 5 = 15,
  // padded to 16; one without data takes 10, padded to 12.
  out.resize((out.size() + 3) & ~size_t{3}, 0);
}

TEST(LDRFileImageTest, EndsAtTheLastBlock) {
  Bytes stream;
  LdrBlock(stream, 5, 0);
  const size_t second = stream.size();
  // Bit 15 marks the last block and bit 0 says it carries no data, so its count of 1000 adds no
  // bytes.
  LdrBlock(stream, 1000, 0x8001);
  EXPECT_EQ(stream.size(), second + 12);
  stream.resize(stream.size() + 40, 0xEE);  // bytes after the stream
  LDRFileImage image;
  ASSERT_EQ(image.LoadFromMemory(stream.data(), static_cast<uint32_t>(stream.size())), kOk);
  // The first block takes 16 bytes and the second 12, so the image is cut to 28 and the 40 bytes
  // after it are dropped.
  EXPECT_EQ(image.GetDataLength(), second + 12);
  EXPECT_EQ(image.GetBlockCount(), 2u);
  cfp_test::RecordingNotifier notifier;
  image.Print(&notifier);
  EXPECT_EQ(notifier.printed, "\nLDR Append Chunk: 2 blocks\n");

  // Neither block has bit 15 set, so the stream runs out without a last block.
  Bytes open;
  LdrBlock(open, 5, 0);
  LdrBlock(open, 3, 0);
  EXPECT_EQ(image.LoadFromMemory(open.data(), static_cast<uint32_t>(open.size())), kBadLdrBlocks);
  EXPECT_FALSE(image.IsValid());
  // A count beyond the bytes.
  Bytes big;
  LdrBlock(big, 0, 0x8000);
  // The last-block flag is set, but the buffer holds 12 bytes and the count claims nearly 4 GB.
  // The count has to be checked before it is used to step forward.
  Put32(big, 4, 0xFFFFFFF0);
  EXPECT_EQ(image.LoadFromMemory(big.data(), static_cast<uint32_t>(big.size())), kBadLdrBlocks);
  EXPECT_EQ(image.LoadFromMemory(nullptr, 4), kFailed);
}

TEST(BootromFileImageTest, PlainSwappedAndShortImages) {
  BootromFileImage image;
  Bytes plain(2048, 0);
  Put32(plain, 4, 0xE91972B1);
  ASSERT_EQ(image.LoadFromMemory(plain.data(), 2048), kOk);
  EXPECT_TRUE(image.IsValid());
  // The word at 4 alone is enough for this image to load, without a metrics block.
  EXPECT_FALSE(image.GetBootrom().HasMetrics());

  Bytes shortImage(1023, 0);
  Put32(shortImage, 4, 0xE91972B1);
  EXPECT_EQ(image.LoadFromMemory(shortImage.data(), 1023), kFormatError);
  EXPECT_FALSE(image.IsValid());

  // Written by a 16-bit programmer: the word at 260 reads 0xB1000000 with
  // each halfword's bytes exchanged; after unswapping it is a plain image.
  Bytes swapped(4096, 0);
  // Each 16-bit half is turned round by itself: E919 becomes 19E9 and 72B1 becomes B172.
  Put32(swapped, 4, 0x19E9B172);     // 0xE91972B1 with halfword bytes swapped
  Put32(swapped, 260, 0x00B10000);   // 0xB1000000 likewise
  ASSERT_EQ(image.LoadFromMemory(swapped.data(), 4096), kFormatError);  // no metrics, not a plain boot image
  // The load failed, yet the swap was recognised and the data stays in its restored byte order.
  EXPECT_TRUE(image.IsSwapped());
  EXPECT_EQ(ReadLE32(image.GetData() + 4), 0xE91972B1u);
  EXPECT_EQ(image.LoadFromMemory(nullptr, 4096), kFailed);
}

Bytes BootromImage(const cfp_test::Record& metrics) { return cfp_test::MakeBootromImage(metrics); }

TEST(BootromFileImageTest, ParsesMetricsBehindTheHeader) {
  BootromFileImage image;
  const Bytes plainMetrics = BootromImage(cfp_test::BootromMetrics(0x40005, 0x8C000F03));
  ASSERT_EQ(image.LoadFromMemory(plainMetrics.data(), 4096), kOk);
  EXPECT_EQ(image.GetBootrom().GetHardwareID(), 0x8C000F03u);
  // Addresses in this image start at 0x1000, so 0x1100 falls on offset 0x100.
  EXPECT_EQ(image.GetMapping().Map(0x1100), 0x100u);
  cfp_test::RecordingNotifier notifier;
  image.Print(&notifier, 2);
  EXPECT_FALSE(notifier.printed.empty());

  // Newer metrics whose HWV list and table are stored apart, just before
  // the offset their total-length field gives.
  cfp_test::Record metrics = cfp_test::BootromMetrics(0x4000E, 0x8C000F03, 512);
  // The table's size enters two metrics fields below, so it has to be built before they are filled
  // in.
  const Bytes table = cfp_test::MctBuilder().FlashChip(0, 0, 0, 0x00FFFFFF).Build();
  const uint32_t listsAt = 0x800;
  metrics.U32(140, 200).U32(144, 2).U32(148, 208).U32(152, static_cast<uint32_t>(table.size() / 4));
  // This field gives the offset where the lists end, and a reader works backwards from it. The
  // table ends there and the 4 HWV bytes lie before the table, which puts the start at 0x800. The
  // field at 152 counts the table in 32-bit words.
  metrics.U8(132, 1).U32(164, listsAt + 4 + static_cast<uint32_t>(table.size()));
  Bytes external = BootromImage(metrics);
  const uint8_t hwv[4] = {0x0E, 0x01, 0xFF, 0x00};
  // The lists are copied in after the image has been built, because BootromImage returns a new
  // buffer.
  std::memcpy(external.data() + listsAt, hwv, 4);
  std::memcpy(external.data() + listsAt + 4, table.data(), table.size());
  ASSERT_EQ(image.LoadFromMemory(external.data(), 4096), kOk);
  EXPECT_EQ(image.GetBootrom().GetMetricsVersion(), 0x4000Eu);
  const uint8_t* entry = image.GetBootrom().GetHWVEntry(0, nullptr, true);
  ASSERT_NE(entry, nullptr);
  // The first HWV byte comes back as 0x0E, so the list was found at 0x800 by counting back from
  // its end.
  EXPECT_EQ(entry[0], 0x0E);

  // Lists said to lie before the start of the image.
  metrics.U32(164, 4);
  // With the end at offset 4, going back over the table and 4 HWV bytes would land before offset
  // 0. The image is rebuilt because the earlier buffer holds the old field value.
  external = BootromImage(metrics);
  EXPECT_EQ(image.LoadFromMemory(external.data(), 4096), kFormatError);
  Bytes farMetrics = plainMetrics;
  // The word at 40 leads to the metrics. Less the base of 0x1000 it gives offset 5000, past the
  // end of a 4096-byte image.
  Put32(farMetrics, 40, 0x1000 + 5000);
  EXPECT_EQ(image.LoadFromMemory(farMetrics.data(), 4096), kFormatError);
}

TEST(SwPartListFileImageTest, CreateAddRemove) {
  SwPartListFileImage list;
  ASSERT_EQ(list.CreateEmpty(), kOk);
  EXPECT_EQ(list.GetDataLength(), 856u);
  EXPECT_EQ(ReadLE32(list.GetData()), SwPartListFileImage::kMagic);
  // The list stores its own total length at offset 320, equal to the 856 bytes reported.
  EXPECT_EQ(ReadLE32(list.GetData() + 320), 856u);
  EXPECT_EQ(ReadLE32(list.GetData() + 328), 0x13131313u);
  EXPECT_EQ(list.GetPartCount(), 0u);
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(list.AddPart(("part" + std::to_string(i)).c_str())) << i;
  SwPartListFileImage full;
  ASSERT_EQ(full.CreateEmpty(), kOk);
  // A 16-character name fills its entry with no room for a terminator, so reading it back depends
  // on the entry width.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(full.AddPart("0123456789ABCDEF"));  // 16 characters fit entries 0-14
  EXPECT_FALSE(full.AddPart("0123456789ABCDEF"));                               // not entry 15
  EXPECT_TRUE(full.AddPart("0123456789ABCDE"));
  EXPECT_EQ(full.GetPartCount(), 16u);
  // With 16 parts the table is full, and even a one-letter name is refused.
  EXPECT_FALSE(full.AddPart("x"));
  EXPECT_FALSE(full.AddPart(nullptr));
  EXPECT_EQ(full.GetPart(0).value(), "0123456789ABCDEF");
  EXPECT_EQ(full.GetPart(15).value(), "0123456789ABCDE");
  EXPECT_FALSE(full.GetPart(16).has_value());

  SwPartListFileImage two;
  ASSERT_EQ(two.CreateEmpty(), kOk);
  ASSERT_TRUE(two.AddPart("a"));
  ASSERT_TRUE(two.AddPart("b"));
  EXPECT_EQ(two.RemovePart(2), kBadArgument);
  // Removing entry 0 moves "b" down into its place, so indexes taken before a removal no longer
  // hold.
  ASSERT_EQ(two.RemovePart(0), kOk);
  EXPECT_EQ(two.GetPart(0).value(), "b");
  EXPECT_FALSE(two.GetPart(1).has_value());
  ASSERT_EQ(two.RemovePart(0), kOk);
  // Taking out the last part makes the whole list invalid, not merely empty. A new CreateEmpty is
  // needed before parts can be added, as happens further down.
  EXPECT_FALSE(two.IsValid());
  EXPECT_EQ(two.RemovePart(0), 63);

  uint8_t table[276];
  uint32_t tableLength = 0;
  EXPECT_EQ(full.GetRegionContent(1, nullptr, sizeof table, table, &tableLength), kOk);
  // The content is a 4-byte count followed by 16 entries of 16 bytes, 260 in total. The caller's
  // buffer must still hold 276 bytes: 275 is refused although fewer are written.
  EXPECT_EQ(tableLength, 260u);
  EXPECT_EQ(ReadLE32(table), 16u);
  EXPECT_EQ(full.GetRegionContent(1, nullptr, 275, table, &tableLength), kFailed);
  EXPECT_EQ(full.GetRegionContent(2, nullptr, 0, nullptr, nullptr), kBadArgument);
  cfp_test::RecordingNotifier notifier;
  two.CreateEmpty();
  two.AddPart("radio");
  two.Print(&notifier, 2);
  // The name is padded with blanks to the 16 characters of an entry.
  EXPECT_EQ(notifier.printed, "SW Part List\n    (01):              radio           \n\n");
}

TEST(SwPartListFileImageTest, LoadChecksLengthAndMagic) {
  SwPartListFileImage list;
  Bytes bytes(44, 0xFF);
  Put32(bytes, 0, SwPartListFileImage::kMagic);
  // 44 bytes is the least that loads; 43 fails even with the right magic.
  EXPECT_EQ(list.LoadFromMemory(bytes.data(), 43), kFormatError);
  ASSERT_EQ(list.LoadFromMemory(bytes.data(), 44), kOk);
  // The bytes after the magic are 0xFF, which reads as no parts rather than as a huge count.
  EXPECT_EQ(list.GetPartCount(), 0u);
  EXPECT_FALSE(list.GetPart(0).has_value());
  EXPECT_FALSE(list.AddPart("short"));  // no room for the table
  Bytes big(9000, 0xFF);
  Put32(big, 0, SwPartListFileImage::kMagic);
  ASSERT_EQ(list.LoadFromMemory(big.data(), 9000), kOk);
  // Anything beyond 8192 bytes is cut off instead of being refused.
  EXPECT_EQ(list.GetDataLength(), 8192u);
  Put32(big, 0, 0);
  EXPECT_EQ(list.LoadFromMemory(big.data(), 9000), kFormatError);
}

TEST(LabelFileImageTest, Slots) {
  LabelFileImage labels;
  EXPECT_EQ(labels.GetDataLength(), 8192u);
  // The 8192 bytes form 8 slots of 1024. 1023 characters and the terminator just fit, and 1024 do
  // not.
  const std::string longest(1023, 'x');
  EXPECT_EQ(labels.AddLabel(longest.c_str()), kOk);
  EXPECT_EQ(labels.AddLabel(std::string(1024, 'y').c_str()), kBadArgument);
  // An empty label is accepted but takes no slot, so the count stays at 1.
  EXPECT_EQ(labels.AddLabel(""), kOk);
  EXPECT_EQ(labels.GetLabelCount(), 1u);
  // Seven more labels fill the remaining slots, which is why the ninth is refused.
  for (int i = 1; i < 8; ++i) ASSERT_EQ(labels.AddLabel(("L" + std::to_string(i)).c_str()), kOk);
  EXPECT_EQ(labels.AddLabel("ninth"), kBadArgument);
  EXPECT_EQ(labels.AddLabel(nullptr), kBadArgument);
  EXPECT_EQ(labels.GetLabel(0), longest);
  ASSERT_EQ(labels.RemoveLabel(0), kOk);
  // Later labels move down one slot on removal, which leaves slot 7 empty and no longer removable.
  EXPECT_STREQ(labels.GetLabel(0), "L1");
  EXPECT_EQ(labels.GetLabel(7), nullptr);
  EXPECT_EQ(labels.RemoveLabel(7), kBadArgument);

  LabelFileImage copy;
  ASSERT_EQ(copy.LoadFromMemory(labels.GetData(), 8192), kOk);
  EXPECT_EQ(copy.GetLabelCount(), 7u);
  EXPECT_EQ(copy.LoadFromMemory(labels.GetData(), 8191), kBadArgument);
  // No slot contains a terminator, so reading a label would run on past its slot; the load refuses
  // the data.
  Bytes unterminated(8192, 'z');
  EXPECT_EQ(copy.LoadFromMemory(unterminated.data(), 8192), kBadArgument);
  cfp_test::RecordingNotifier notifier;
  LabelFileImage one;
  one.AddLabel("v1.0");
  one.Print(&notifier, 2);
  EXPECT_EQ(notifier.printed, "SFI Labels:\n    (01):              v1.0\n\n");
}

TEST(QCNVFileImageTest, HeaderChecksAndRoundTrip) {
  // A 16-byte header holds the magic, layout version, data length and data version. 10 data bytes
  // follow, 26 in total.
  Bytes nv(16 + 10, 0x42);
  Put32(nv, 0, QCNVFileImage::kMagic);
  Put32(nv, 4, 0x10000);
  Put32(nv, 8, 10);
  Put32(nv, 12, 0x01020304);
  QCNVFileImage image;
  ASSERT_EQ(image.LoadFromMemory(nv.data(), 26), kOk);
  EXPECT_EQ(image.GetDataVersion(), 0x01020304u);
  EXPECT_EQ(image.GetDataLength(), 10u);
  Bytes longer = nv;
  // The length must match the header exactly; one extra byte is refused just as a missing one
  // would be.
  longer.push_back(0);
  EXPECT_EQ(image.LoadFromMemory(longer.data(), 27), kFormatError);
  EXPECT_FALSE(image.IsValid());
  Bytes newer = nv;
  Put32(newer, 4, 0x20000);
  EXPECT_EQ(image.LoadFromMemory(newer.data(), 26), kUnsupportedLayout);

  const fs::path dir = fs::temp_directory_path() / ("qcnv_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The stream is a temporary that closes before the path is returned, so the file is complete
  // when LoadFile opens it.
  auto write = [&](const std::string& name, const Bytes& b) {
    std::ofstream((dir / name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return (dir / name).string();
  };
  const std::string longFile = write("long.nv", longer), newFile = write("new.nv", newer), okFile = write("ok.nv", nv);
  EXPECT_EQ(image.LoadFile(longFile.c_str()), kFormatError);
  EXPECT_EQ(image.LoadFile(newFile.c_str()), kUnsupportedLayout);
  // 10 bytes cannot hold the 16-byte header, and this gets a different code from a length that
  // does not match.
  const std::string shortFile = write("short.nv", Bytes(10, 0));
  EXPECT_EQ(image.LoadFile(shortFile.c_str()), kTruncatedInput);
  ASSERT_EQ(image.LoadFile(okFile.c_str()), kOk);
  const std::string saved = (dir / "saved.nv").string();
  ASSERT_EQ(image.SaveFile(saved.c_str()), kOk);
  std::ifstream in(saved, std::ios::binary);
  Bytes back((std::istreambuf_iterator<char>(in)), {});
  // GetDataLength counted the 10 data bytes, but the saved file contains the header again, so it
  // equals the input.
  EXPECT_EQ(back, nv);
  cfp_test::RecordingNotifier notifier;
  image.Print(&notifier, 2);
  // The data version 0x01020304 is printed as one decimal number per byte.
  EXPECT_EQ(notifier.printed, "Qualcomm NV:\n    Data Version:      1.2.3.4\n    Data Length:       0xA\n\n");
  fs::remove_all(dir);
}

TEST(AppFileImageTest, LoadsFromMemoryUpToItsEnd) {
  const Bytes app = cfp_test::MakeAppImage(0x01200000, 0x400);
  AppFileImage image;
  ASSERT_EQ(image.LoadFromMemory(app.data(), 0x400), kOk);
  EXPECT_EQ(image.GetDataLength(), 0x400u);
  EXPECT_EQ(image.GetApp().GetStart(), 0x01200000u);
  EXPECT_EQ(image.GetMapping().Unmap(0x01200010), 0x10u);
  MemoryRegion region;
  ASSERT_EQ(image.GetRegion(0, region), kOk);
  // The end is the last address inside the region: 0x01200000 + 0x400 - 1.
  EXPECT_EQ(region.GetEnd(), 0x012003FFu);
  EXPECT_EQ(image.LoadFromMemory(app.data(), 0x3FF), kFormatError);
  Bytes untagged = app;
  untagged[0] ^= 1;
  EXPECT_EQ(image.LoadFromMemory(untagged.data(), 0x400), kFormatError);
  Bytes farMetrics = app;
  // The word at 8 now holds the first address after the image, one past the last that could be
  // valid.
  Put32(farMetrics, 8, 0x01200000 + 0x400);
  EXPECT_EQ(image.LoadFromMemory(farMetrics.data(), 0x400), kFormatError);
}

}  // namespace
