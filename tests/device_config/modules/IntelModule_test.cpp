/*
 * Checks how an IntelModule takes its name, version, size and hardware id from an image record,
 * and who frees that record. SetImageInfo scripts the record that the fake library hands out next,
 * so it has to be called before the module is built or the record is fetched. A module built from
 * a path asks for its record itself, while one built from a record counts as being on the device.
 * The fake's counters show how many records were freed and how many are alive.
 */
#include "device_config/modules/IntelModule.h"

#include <gtest/gtest.h>

#include "device_config/flintmark/FakeFlintmark.h"

namespace {

// Packs two version parts into one value. The record takes the lower pair first: Word(0, 56) with
// Word(4, 2) reads as 4.2.0.56.
constexpr uint32_t Word(uint16_t high, uint16_t low) { return (uint32_t{high} << 16) | low; }

TEST(IntelModuleTest, FileRecordsGiveNameVersionAndSystemKind) {
  FakeFlintmark fake;
  const struct {
    const char* name;
    uint32_t hardwareId;
    bool os;
  } cases[] = {
      {"OS.EXE", 0, true},
      {"os.exe", 0, true},
      {"x.dll", 0, false},
      {"noext", 0, false},
      {"radio.bin", 0x04001504, true},
      {"app.exe.dll", 0, false},
  };
  for (const auto& c : cases) {
    fake.SetImageInfo(c.name, Word(0, 56), Word(4, 2), 123456, c.hardwareId);
    IntelModule module("/images/file");
    EXPECT_TRUE(module.IsValid()) << c.name;
    // The name comes from the record and not from the path, which is the same for every case.
    EXPECT_STREQ(module.GetName(), c.name);
    EXPECT_STREQ(module.GetPath(), "/images/file");
    EXPECT_EQ(module.GetVersion().Format(-1, 0), "4.2.0.56") << c.name;
    EXPECT_EQ(module.GetVersion().SignificantCount(), 4);
    EXPECT_EQ(module.IsOS(), c.os) << c.name;
    EXPECT_FALSE(module.IsOnDevice());
    EXPECT_EQ(module.GetType(), DeviceModule::kIntel);
    EXPECT_EQ(module.GetAttribute(0), 0);
    EXPECT_EQ(module.GetAttribute(1), static_cast<int>(c.hardwareId));
    EXPECT_EQ(module.GetAttribute(3), 123456);
    EXPECT_EQ(module.GetAttribute(2), 0);
  }
}

TEST(IntelModuleTest, EachRecordIsFreedOnceThroughTheLibrary) {
  FakeFlintmark fake;
  fake.SetImageInfo("OS.EXE", Word(0, 56), Word(4, 2), 10, 0);
  const int freesBefore = fake.FreeCount();
  {
    IntelModule module("/images/os");
    EXPECT_EQ(fake.InfosAlive(), 1);
    // Replacing the record frees the first one.
    fake.SetImageInfo("next.dll", Word(1, 0), Word(2, 0), 20, 0);
    ImageFileInfo* next = fake.binding->Api().GetImageFileInfo("/images/next", 1);
    // Passing true hands the record over: the module frees the old one now and this one when it is
    // destroyed.
    module.SetRecord(next, true);
    EXPECT_EQ(fake.FreeCount(), freesBefore + 1);
    EXPECT_STREQ(module.GetName(), "next.dll");
    EXPECT_EQ(module.GetVersion().Format(-1, 0), "2.0.1.0");
  }
  EXPECT_EQ(fake.FreeCount(), freesBefore + 2);
  EXPECT_EQ(fake.InfosAlive(), 0);

  // A record the module does not own stays with its owner.
  ImageFileInfo borrowed{};
  {
    IntelModule module(static_cast<ImageFileInfo*>(nullptr));
    // This record is on the stack and must not be freed through the library, so false leaves it
    // with the caller.
    module.SetRecord(&borrowed, false);
    EXPECT_TRUE(module.IsOnDevice());
  }
  EXPECT_EQ(fake.FreeCount(), freesBefore + 2);
}

TEST(IntelModuleTest, AFileTheLibraryCannotDescribeIsNotValid) {
  FakeFlintmark fake;
  fake.SetImageInfo(nullptr, 0, 0, 0, 0);
  IntelModule module("/images/unknown");
  EXPECT_FALSE(module.IsValid());
  EXPECT_STREQ(module.GetName(), "");
  // The path is not kept either: an invalid module gives an empty one.
  EXPECT_STREQ(module.GetPath(), "");
  EXPECT_FALSE(module.IsOS());
  for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(module.GetAttribute(kind), 0);
}

TEST(IntelModuleTest, DeviceRecordIsTakenAndValid) {
  FakeFlintmark fake;
  fake.SetImageInfo("Ribbon.dll", Word(3, 4), Word(1, 2), 4096, 0);
  const int freesBefore = fake.FreeCount();
  {
    // The constructor takes the record over, so leaving the block frees it exactly once.
    IntelModule module(fake.binding->Api().GetImageFileInfo("device", 1));
    EXPECT_TRUE(module.IsValid());
    EXPECT_TRUE(module.IsOnDevice());
    EXPECT_EQ(module.GetVersion().Format(-1, 0), "1.2.3.4");
    EXPECT_EQ(module.GetAttribute(3), 4096);
  }
  EXPECT_EQ(fake.FreeCount(), freesBefore + 1);
}

}  // namespace
