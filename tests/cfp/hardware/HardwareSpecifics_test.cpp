/*
 * Checks how HardwareSpecifics picks one row of a hardware table and what it answers from that row
 * afterwards. The constructor takes a transport filter, a wanted image type, a table (null with
 * count 0 gives the built-in one) and a factory for the image loader. Select then takes a hardware
 * id and has to run before the getters give row values; 0 is success. The fixture tests at the end
 * pass a table made in memory, whose gzip images reach the loader unpacked.
 */
#include "cfp/model/hwversion/HardwareSpecifics.h"

#include <gtest/gtest.h>

#include <vector>

#include "HardwareTestSupport.h"

namespace {

using namespace QOR_CFP;
using cfp_test::MakeHeaderLoader;
using cfp_test::MakeOSImage;
using cfp_test::MakeRamImage;
using cfp_test::Pack;

// The index is not checked, and expected rows are positions, so reordering the built-in table
// changes them.
const HardwareStruct& BuiltInRow(int row) { return SharedRamImageLibrary::BuiltIn().Rows()[row]; }

struct SelectionCase {
  uint32_t hardwareId;
  uint32_t wantedType;
  uint32_t transportFilter;
  int result;
  uint32_t selectedType;
  int row;  // index into the built-in table, -1 none
};

TEST(HardwareSpecifics, SelectsTheBuiltInRowForHardwareAndType) {
  // With wanted type 0 the built-in order decides: 0x505 gives row 0 of type 10, while a wanted 8
  // moves it to row 2. An unknown id and a known id without the wanted type both end in 8.
  const SelectionCase cases[] = {
      {0x00000505, 0, 0, 0, 10, 0},
      {0x00000505, 8, 0, 0, 8, 2},
      {0x00000505, 3, 2, 0, 3, 6},
      {0x97000804, 0, 0, 0, 3, 7},
      {0x1C000504, 0, 2, 0, 10, 1},
      {0x12345678, 0, 0, 8, 0, -1},
      {0x00000505, 5, 0, 8, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.hardwareId << " type " << c.wantedType);
    HardwareSpecifics hardware(c.transportFilter, c.wantedType, nullptr, 0, &MakeHeaderLoader);
    EXPECT_EQ(hardware.Select(c.hardwareId, true), c.result);
    EXPECT_EQ(hardware.HasRamImage(), c.row >= 0);
    // BuiltInRow(-1) would read before the table, so cases without a row stop here.
    if (c.row < 0) continue;
    EXPECT_EQ(hardware.GetSelectedType(), c.selectedType);
    EXPECT_EQ(hardware.GetRAMBase(), BuiltInRow(c.row).ramBase);
    EXPECT_EQ(hardware.GetFamilyCode(), BuiltInRow(c.row).familyCode);
  }
}

// HasRamImage is true for this same selection in the test above, so it does not promise image
// bytes. The row still answers for its RAM range, but GetSelectedImage returns 24.
TEST(HardwareSpecifics, RowWithoutImageCannotHandItOut) {
  HardwareSpecifics hardware(0, 0, nullptr, 0, &MakeHeaderLoader);
  ASSERT_EQ(hardware.Select(0x97000804, true), 0);
  EXPECT_EQ(hardware.GetRAMBase(), 0x40000000u);
  EXPECT_EQ(hardware.GetRAMEnd(), 0x47FFFFFFu);
  EXPECT_EQ(hardware.GetIRAMBase(), 0u);
  const uint8_t* data = nullptr;
  uint32_t length = 0, address = 0;
  EXPECT_EQ(hardware.GetSelectedImage(&data, &length, &address, nullptr), 24);
}

TEST(HardwareSpecifics, AnswersForTheSelectedRow) {
  HardwareSpecifics hardware(0, 0, nullptr, 0, &MakeHeaderLoader);
  // Before any Select, addresses read as all ones, the family code as 14 and the handshake flag as
  // true.
  EXPECT_EQ(hardware.GetRAMBase(), 0xFFFFFFFFu);
  EXPECT_EQ(hardware.GetIRAMEnd(), 0xFFFFFFFFu);
  EXPECT_EQ(hardware.GetFamilyCode(), 14u);
  EXPECT_TRUE(hardware.GetHandshakeFlag());
  EXPECT_GT(hardware.CountRows(), 0);

  ASSERT_EQ(hardware.Select(0x00000505, true), 0);
  EXPECT_FALSE(hardware.GetHandshakeFlag());
  EXPECT_EQ(hardware.GetRAMBase(), 0x08000000u);
  EXPECT_EQ(hardware.GetRAMEnd(), 0x080FFFFFu);
  EXPECT_EQ(hardware.GetIRAMBase(), 0x40000000u);
  EXPECT_EQ(hardware.GetIRAMEnd(), 0x4001FFFFu);
  EXPECT_EQ(hardware.GetFamilyCode(), 11u);
  for (uint32_t bit : {1u, 2u, 4u, 8u}) EXPECT_TRUE(hardware.HasOption(bit)) << bit;
  EXPECT_FALSE(hardware.HasOption(0x1000));
  EXPECT_FALSE(hardware.SupportsTunnel());
  EXPECT_FALSE(hardware.IsInsecureImage());

  const uint8_t* data = nullptr;
  uint32_t length = 0, address = 0;
  RamImageLoader* image = nullptr;
  ASSERT_EQ(hardware.GetSelectedImage(&data, &length, &address, &image), 0);
  // The caller gets the table's own pointer, not a copy.
  EXPECT_EQ(data, BuiltInRow(0).image);
  EXPECT_EQ(length, 1024u);
  EXPECT_EQ(address, 0x08000000u);
  EXPECT_EQ(image, hardware.GetLoader());

  // The tunnel loader of the same hardware: its image, the row stays.
  ASSERT_EQ(hardware.SelectImage(8, &data, &length, &address), 0);
  EXPECT_EQ(data, BuiltInRow(2).image);
  EXPECT_EQ(address, 0x08000000u);
  // SelectImage turns tunnel support on, although type and options still come from row 0.
  EXPECT_TRUE(hardware.SupportsTunnel());
  EXPECT_EQ(hardware.GetSelectedType(), 10u);
  EXPECT_TRUE(hardware.HasOption(4));
  EXPECT_EQ(hardware.SelectImage(5, &data, &length, &address), 8);
}

TEST(HardwareSpecifics, TunnelRowAnswers) {
  HardwareSpecifics hardware(0, 8, nullptr, 0, &MakeHeaderLoader);
  ASSERT_EQ(hardware.Select(0x00000505, true), 0);
  EXPECT_TRUE(hardware.SupportsTunnel());
  // Row 0 has option 4 and the tunnel row does not, which tells a selected tunnel row from a
  // tunnel image taken while row 0 stays selected.
  EXPECT_FALSE(hardware.HasOption(4));
  EXPECT_TRUE(hardware.HasOption(2));
  EXPECT_EQ(hardware.CountRows(), 4);
}

TEST(HardwareSpecifics, WithoutLoaderNoImageIsHandedOut) {
  // The factory yields a null loader. Select still returns 0, so success there does not mean that
  // an image is ready; HasRamImage has to be asked too.
  HardwareSpecifics hardware(0, 0, nullptr, 0, [] { return std::unique_ptr<RamImageLoader>(); });
  EXPECT_EQ(hardware.Select(0x00000505, true), 0);
  EXPECT_FALSE(hardware.HasRamImage());
  EXPECT_EQ(hardware.GetRAMBase(), 0xFFFFFFFFu);
  EXPECT_EQ(hardware.SelectImage(8, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(hardware.GetSelectedImage(nullptr, nullptr, nullptr, nullptr), 2);
}

// A caller's table with the rarer image types.
class SelectionTable : public testing::Test {
 protected:
  SelectionTable()
      : insecure_(Pack(MakeRamImage({.type = 1, .protocol = 0x10001}))),
        desktop_(Pack(MakeRamImage({.type = 10, .protocol = 0x10002, .authType = 1}))),
        edw_(Pack(MakeRamImage({.type = 5}))),
        os_(Pack(MakeOSImage(0x01010000))) {
    rows_ = {
        Row(0x100, 1, insecure_),
        Row(0x100, 10, desktop_),
        Row(0x200, 5, edw_),
        Row(0x300, 10, desktop_),
        Row(0x300, 3, {}),
        Row(0x400, 10, os_),
        Row(0x500, 10, desktop_, 0),
    };
  }

  static HardwareStruct Row(uint32_t id, uint32_t type, const cfp_test::PackedImage& image, uint32_t transport = 2) {
    // The row keeps a raw pointer into the packed bytes, so the PackedImage must outlive it and
    // must not be resized. An empty image becomes a null pointer with length 0.
    return HardwareStruct{id,         type,        transport,  image.bytes.empty() ? nullptr : image.bytes.data(),
                          image.length, 0x20000000, 0x2000FFFF, 0xFFFFFFFF, 0xFFFFFFFF, 2, 0x5};
  }

  cfp_test::PackedImage insecure_, desktop_, edw_, os_;
  std::vector<HardwareStruct> rows_;
};

TEST_F(SelectionTable, InsecureRowsOnlyWithoutSkipInsecure) {
  HardwareSpecifics hardware(0, 0, rows_.data(), static_cast<uint32_t>(rows_.size()), &MakeHeaderLoader);
  ASSERT_EQ(hardware.Select(0x100, false), 0);
  EXPECT_EQ(hardware.GetSelectedType(), 1u);
  EXPECT_TRUE(hardware.IsInsecureImage());
  // The two rows of 0x100 differ in type and image alone, so the change in option 16 comes from
  // those.
  EXPECT_TRUE(hardware.HasOption(16));
  ASSERT_EQ(hardware.Select(0x100, true), 0);
  EXPECT_EQ(hardware.GetSelectedType(), 10u);
  EXPECT_FALSE(hardware.IsInsecureImage());
  EXPECT_FALSE(hardware.HasOption(16));
  EXPECT_TRUE(hardware.HasOption(32));
  EXPECT_FALSE(hardware.GetHandshakeFlag());
}

TEST_F(SelectionTable, NeverSelectedTypesAndMissingTunnelRows) {
  HardwareSpecifics edw(0, 5, rows_.data(), static_cast<uint32_t>(rows_.size()), &MakeHeaderLoader);
  // The row exists, yet type 5 is refused with 2, not with the 8 of a missing row.
  EXPECT_EQ(edw.Select(0x200, true), 2);
  EXPECT_FALSE(edw.HasRamImage());

  // No tunnel row: the type-0 order decides (type 10 before type 3); with
  // no tunnel rows in the table at all, no RAM image is on offer.
  HardwareSpecifics tunnel(0, 8, rows_.data(), static_cast<uint32_t>(rows_.size()), &MakeHeaderLoader);
  ASSERT_EQ(tunnel.Select(0x300, true), 0);
  EXPECT_EQ(tunnel.GetSelectedType(), 10u);
  EXPECT_EQ(tunnel.CountRows(), 0);
  EXPECT_FALSE(tunnel.HasRamImage());
  EXPECT_EQ(tunnel.GetRAMBase(), 0xFFFFFFFFu);
}

TEST_F(SelectionTable, TransportFilterAndOSImageFallback) {
  HardwareSpecifics usb(2, 0, rows_.data(), static_cast<uint32_t>(rows_.size()), &MakeHeaderLoader);
  EXPECT_EQ(usb.Select(0x500, true), 8);  // its only row is for any transport
  ASSERT_EQ(usb.Select(0x400, true), 0);
  uint32_t address = 0;
  // A marker value that is compared but not dereferenced; it shows whether the call writes this
  // output.
  RamImageLoader* image = reinterpret_cast<RamImageLoader*>(1);
  // The 64-byte image is below LoadRamImage's minimum of 560 bytes, so the start address comes
  // from LoadOSImage. Outputs that are not wanted may be null.
  ASSERT_EQ(usb.GetSelectedImage(nullptr, nullptr, &address, &image), 0);
  EXPECT_EQ(address, 0x01010000u);
  EXPECT_EQ(image, reinterpret_cast<RamImageLoader*>(1));  // not a RAM image
}

}  // namespace
