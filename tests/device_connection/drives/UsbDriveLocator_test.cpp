// The drive locator over fixture storage trees, the device's GUID coming
// from a simulated device through the USB device manager.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device_connection/drives/UsbDriveLocator.h"
#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/storage/StorageTree.h"

namespace {

namespace st = platform::storage;

// Parses its text again on each Read. A malformed fixture is reported through EXPECT_TRUE with the
// parser's message, while the locator still gets true and whatever was parsed.
class FixedTree : public st::StorageTree {
 public:
  explicit FixedTree(std::string text) : text_(std::move(text)) {}
  bool Read(st::StorageSnapshot* snapshot) override {
    std::string error;
    EXPECT_TRUE(st::ParseFixture(text_, snapshot, &error)) << error;
    return true;
  }

 private:
  std::string text_;
};

constexpr uint32_t kPin = 0x2A;
// The first group is kPin as eight hex digits, 0x2A giving 0000002A. Locate asks by kPin while the
// fixture nodes carry this GUID, so both constants have to change together.
const std::string kGuid = "{0000002A-0000-4000-8000-000000000001}";

// A device node chain: USB device, interface MI_<mi>, disk with the
// revision and device number given.
std::string Disk(const std::string& key, const std::string& vid, const std::string& mi, const std::string& rev,
                 int number, bool media = true) {
  // Disk("a", vid, "00", "1002", 5) yields nodes ausb, ami and a, each naming the one before as
  // its parent. The revision ends up in the disk interface path as rev_1002, and the number line
  // reads "7 5 0".
  return "[node " + key + "usb]\nid = USB\\VID_" + vid + "&PID_8007\\" + kGuid +
         "\n[node " + key + "mi]\nparent = " + key + "usb\nid = USB\\VID_" + vid + "&PID_8007&MI_" + mi + "\\" + kGuid +
         "\n[node " + key + "]\nparent = " + key + "mi\nid = USBSTOR\\DISK\\" + key + "\ndisk = \\\\?\\usbstor#disk&rev_" +
         rev + "#" + key + "\nnumber = 7 " + std::to_string(number) + " 0\nmedia = " + (media ? "1" : "0") + "\n";
}

// The middle figure of the number line pairs a volume with its disk: Volume("va", 5, ...) belongs
// to Disk(..., 5). The last figure is 1 here and 0 on the disk. An empty mount leaves the mount
// line out altogether.
std::string Volume(const std::string& key, int number, const std::string& mount, bool media = true) {
  std::string text = "[node " + key + "]\nvolume = \\\\?\\STORAGE#Volume#" + key + "\nnumber = 7 " +
                     std::to_string(number) + " 1\nvolume_name = \\\\?\\Volume{" + key + "}\\\nmedia = " +
                     (media ? "1" : "0") + "\n";
  if (!mount.empty()) text += "mount = " + mount + "\n";
  return text;
}

class UsbDriveLocator : public devsim_test::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    // Fixtures are built with the vendor id the code itself uses, so the expected matches hold
    // whichever id that is.
    vid = st::MakerUsbVendorIdText();
    Make("locator", kPin);
  }
  void TearDown() override {
    // Takes the fixture tree out before the simulator goes down, so that no later test reads it.
    st::SetStorageTree(nullptr);
    SimulatorFixture::TearDown();
  }
  // Installs a new tree on each call, so one test can try several fixtures in turn. A failed
  // lookup is noted and the list returned all the same.
  usb_drive_list Locate(const std::string& fixture) {
    st::SetStorageTree(std::make_shared<FixedTree>(fixture));
    usb_drive_list drives;
    EXPECT_TRUE(get_driftwhale_drives(kPin, &drives));
    return drives;
  }
  std::string vid;
};

TEST_F(UsbDriveLocator, FindsTheDevicesVolumes) {
  const auto drives = Locate(Disk("a", vid, "00", "1002", 5) + Volume("va", 5, "/media/store") +
                             Disk("b", vid, "01", "0002", 6, false) + Volume("vb", 6, "/media/card", false) +
                             Volume("vc", 7, "/media/other"));
  // Volume vc has number 7, which no disk carries, so it is left out. Stopping at a wrong size
  // keeps the indexing below within bounds.
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].paths, std::vector<std::u16string>{u"/media/store"});
  EXPECT_EQ(drives[0].kind, 1u);
  EXPECT_TRUE(drives[0].mounted);
  EXPECT_EQ(drives[1].kind, 2u);
  // This volume does have a mount line, but its media flag is 0, and so is its disk's.
  EXPECT_FALSE(drives[1].mounted);
}

TEST_F(UsbDriveLocator, EdgeCases) {
  // A volume without a mount point is still a drive.
  auto drives = Locate(Disk("a", vid, "00", "1002", 5) + Volume("va", 5, ""));
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_TRUE(drives[0].paths.empty());
  // Two disks with one device number each add the volume.
  drives = Locate(Disk("a", vid, "00", "1002", 5) + Disk("b", vid, "01", "1002", 5) + Volume("va", 5, "/m"));
  EXPECT_EQ(drives.size(), 2u);
  // Another vendor is filtered out.
  drives = Locate(Disk("a", vid == "0001" ? "0002" : "0001", "00", "1002", 5) + Volume("va", 5, "/m"));
  // The ternary gives an id that differs from vid in either case: 0002 if vid is 0001, otherwise
  // 0001.
  EXPECT_TRUE(drives.empty());
  // A floppy volume is never reported.
  drives = Locate(Disk("a", vid, "00", "1002", 5) + Volume("va", 5, "A:\\") +
                  "[drive A:\\]\ntype = 2\ndos_target = \\Device\\Floppy0\n");
  EXPECT_TRUE(drives.empty());
}

// Revision 1002 gives kind 1 and the other revisions tried give 2. In the row {"0001", "02"} the
// disk's own interface is MI_02, and that alone does not make it kind 1.
TEST_F(UsbDriveLocator, KindRules) {
  struct Case {
    std::string rev, mi;
    uint32_t kind;
  } cases[] = {
      {"1002", "00", 1}, {"0002", "00", 2}, {"0001", "02", 2}, {"0000", "00", 2}, {"0001", "00", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rev + " " + c.mi);
    const auto drives = Locate(Disk("a", vid, c.mi, c.rev, 5) + Volume("va", 5, "/m"));
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].kind, c.kind);
  }
  // The old method: an MI_02 child of the USB node makes it on-board memory.
  const auto drives = Locate(Disk("a", vid, "00", "0001", 5) + Volume("va", 5, "/m") +
                             "[node other]\nparent = ausb\nid = USB\\VID_" + vid + "&PID_8007&MI_02\\x\n");
  ASSERT_EQ(drives.size(), 1u);
  // The table above gives 2 for this same disk. The extra node hangs from ausb, the disk's
  // grandparent, and turns the result into 1.
  EXPECT_EQ(drives[0].kind, 1u);
}

TEST_F(UsbDriveLocator, LogicalDrivesWithoutVolumePathNames) {
  const auto drives = Locate("[settings]\nvolume_path_names = 0\n" + Disk("a", vid, "00", "1002", 5) +
                             Volume("va", 5, "/ignored") + "[drive E:\\]\ntype = 2\nvolume_name = \\\\?\\VOLUME{va}\\\n" +
                             "[drive F:\\]\ntype = 5\nvolume_name = \\\\?\\Volume{va}\\\n");
  ASSERT_EQ(drives.size(), 1u);
  // With volume_path_names off, paths come from the drive records by volume name, not from the
  // mount line. E: matches although its VOLUME is in capitals; F: names the same volume but has
  // type 5 and is left out.
  EXPECT_EQ(drives[0].paths, std::vector<std::u16string>{u"E:\\"});
}

// The tree holds only the USB node, with neither disk nor volume, so the answer 2 rests on the
// device node alone.
TEST_F(UsbDriveLocator, MassStorageState) {
  st::SetStorageTree(std::make_shared<FixedTree>("[node hw]\nid = USB\\VID_" + vid + "&PID_8007\\" + kGuid +
                                                 "\nhardware_id = USB\\VID_" + vid + "&PID_8007&REV_0100\n"));
  usb_drive_list drives;
  EXPECT_EQ(query_usb_mass_storage_drives(kPin, &drives), 2u);
  // Starts at a value none of these calls is expected to give, so a call that left it unwritten
  // would show.
  uint32_t state = 9;
  EXPECT_EQ(get_usb_mass_storage_state(kPin, &state), 0u);
  EXPECT_EQ(state, 2u);
  EXPECT_EQ(get_usb_mass_storage_state(0x99, &state), 1u);
  // A pin with no device returns 1 and leaves the caller's state as it was.
  EXPECT_EQ(state, 2u);
  st::SetStorageTree(std::make_shared<FixedTree>(""));
  EXPECT_EQ(get_usb_mass_storage_state(kPin, &state), 0u);
  // A known device missing from the tree is no failure: the call returns 0 and sets the state to
  // 0.
  EXPECT_EQ(state, 0u);
  EXPECT_FALSE(get_driftwhale_drives(0, &drives));
}

TEST(StorageFixture, RoundTripAndUdev) {
  st::StorageSnapshot s;
  std::string error;
  const std::string text =
      "[settings]\nvolume_path_names = 0\n[node a]\nparent = b\nid = X\\Y\nhardware_id = H1\ncompatible_id = C1\n"
      "disk = \\\\?\\d\nopens = 0\nnumber = 7 5 1\nmedia = 1\nvolume_name = V\nmount = /m\n"
      "[drive E:\\]\ntype = 2\nvolume_name = V\ndos_target = T\n";
  ASSERT_TRUE(st::ParseFixture(text, &s, &error)) << error;
  // The comparison is exact, so the text above must keep its keys in the order FormatFixture
  // writes them.
  EXPECT_EQ(st::FormatFixture(s), text);
  EXPECT_FALSE(st::ParseFixture("[node a]\nnumber = 7 x 1\n", &s, &error));
  EXPECT_FALSE(st::ParseFixture("[nod a]\n", &s, &error));
  // The machine's own tree reads; whatever it holds has no device chain of
  // a made-up GUID.
  st::StorageSnapshot machine;
  EXPECT_TRUE(st::MakeUdevStorageTree()->Read(&machine));
  for (const auto& node : machine.nodes) {
    if (!node.diskInterface.empty()) {
      EXPECT_TRUE(node.hasNumber);
    }
  }
}

}  // namespace
