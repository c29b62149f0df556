/*
 * Runs the programmer's one-shot operations, which take connection parameters, open the link, do
 * one job and close it again: event log, screenshot, module listing, device information, radios,
 * debug mode and factory reset. A test puts settings and files into the simulated device's folder,
 * calls the operation, then compares the file it wrote or the frames the device received. The
 * fixture holds the time zone at UTC while a test runs, because the written files contain
 * formatted times.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "JavaProgrammerTestSupport.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "programmers/support/FileFixture.h"

namespace {

using namespace java_test;

class JavaConsole : public JavaProgrammerFixture {
 protected:
  void SetUp() override {
    JavaProgrammerFixture::SetUp();
    const char* zone = std::getenv("TZ");
    // The value is copied because the setenv call below may invalidate the pointer that getenv
    // returned.
    savedZone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // Makes the C library reread TZ; changing the environment alone need not affect conversions
    // such as localtime_r.
    tzset();
  }
  void TearDown() override {
    // A zone that was unset before is removed again rather than set to an empty string, which
    // would be a different state for later tests in the same process.
    if (savedZone_) setenv("TZ", savedZone_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    JavaProgrammerFixture::TearDown();
  }

  ConnectParams Usb(uint32_t pin) {
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    params.pin = pin;
    return params;
  }

  std::string Out(const std::string& name) { return file_fixture::Folder() + "/" + name; }

  std::string Text(const std::string& path) {
    std::vector<uint8_t> bytes = file_fixture::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // Writes a file the simulated device serves from its java folder. The folder is created first
  // because ofstream does not create directories. Opening truncates an existing file, so a test
  // can replace the content between operations.
  void PutJavaFile(const std::string& device, const std::string& name, const std::string& bytes) {
    std::filesystem::path folder = devsim::DeviceFolderPath(device) / "java";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }

  // Describes the screen through three settings and stores its raw bytes. The byte count is not
  // checked against the dimensions, which lets tests supply a screen that is too short.
  void Screen(const std::string& device, int width, int height, int bpp, const std::vector<uint8_t>& bytes) {
    devsim::JavaVmState state(device);
    state.SetSetting("screen-width", std::to_string(width));
    state.SetSetting("screen-height", std::to_string(height));
    state.SetSetting("screen-bpp", std::to_string(bpp));
    PutJavaFile(device, "screen.bin", std::string(bytes.begin(), bytes.end()));
  }

  // Every operation closes its connection.
  void ExpectClosed(const std::string& device) {
    std::vector<int> commands = HostCommands(device);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), morrowkit::kBye);
  }

 private:
  std::optional<std::string> savedZone_;
};

TEST_F(JavaConsole, EventLogShowsTimesAsUtcText) {
  MakeJava("events", 0xE01);
  // After "time:" two characters are skipped and the rest is read as hex milliseconds: 18BCFE56800
  // is 1700000000000, or 22:13:20 on 14 November 2023, and 1F4 is 500 ms, which drops to second 0
  // of 1970. The date brings its own trailing space, hence two spaces before "rest". A stamp that
  // is cut short or too large stays as it was.
  PutJavaFile("events",
              "event-log",
              "ev time:ab18BCFE56800 rest\n"
              "plain entry\n"
              "early time:xx1F4 more\n"
              "cut time:a\n"
              "far time:abFFFFFFFFFFFFFFFF x\n"
              "end time:ab18BCFE56800\n");
  const std::string file = Out("events.txt");
  ASSERT_TRUE(programmer->DumpEventLog(Usb(0xE01), file.c_str()));
  EXPECT_EQ(Text(file),
            "ev time:(UTC) Tue Nov 14 22:13:20 2023  rest\n"
            "plain entry\n"
            "early time:(UTC) Thu Jan  1 00:00:00 1970  more\n"
            "cut time:a\n"
            "far time:abFFFFFFFFFFFFFFFF x\n"
            "end time:(UTC) Tue Nov 14 22:13:20 2023 \n");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type bits; what remains allows reading and writing by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ExpectClosed("events");
}

TEST_F(JavaConsole, EventLogFailures) {
  auto device = MakeJava("evfail", 0xE02);
  // The output file cannot be opened here, yet the link must still be closed, as the check after
  // it shows.
  EXPECT_FALSE(programmer->DumpEventLog(Usb(0xE02), (Out("no-such-folder") + "/x.txt").c_str()));
  ExpectClosed("evfail");
  // Command 116 reads the event log; with its answer refused the dump has to report failure.
  AddFault(device, devsim::kFaultJavaAnswer, {116, 108, 0});
  EXPECT_FALSE(programmer->DumpEventLog(Usb(0xE02), Out("ev.txt").c_str()));
  ExpectClosed("evfail");
  // No device with that PIN: the connection fails and nothing is sent.
  EXPECT_FALSE(programmer->DumpEventLog(Usb(0xE0F), Out("ev2.txt").c_str()));
}

TEST_F(JavaConsole, SixteenBitScreenBecomesAnUprightBitmap) {
  MakeJava("screen16", 0xE10);
  // Pixels are little-endian with 5 red, 6 green and 5 blue bits: 00 F8 is 0xF800, pure red, and
  // E0 07 is 0x07E0, pure green. In the file they become blue, green, red, zero, so red is 00 00
  // FF 00.
  Screen("screen16", 2, 1, 16, {0x00, 0xF8, 0xE0, 0x07});
  const std::string file = Out("shot.bmp");
  ASSERT_TRUE(programmer->SaveScreenshot(Usb(0xE10), "primary", file.c_str()));
  std::vector<uint8_t> bmp = file_fixture::ReadFile(file);
  ASSERT_EQ(bmp.size(), 62u);
  // The little-endian fields are file size 62, pixel offset 54, info header size 40, width 2,
  // height 1, one plane, 32 bits per pixel and 8 bytes of pixels. The total is 54 + 2 x 4 = 62. A
  // positive height means that rows are stored bottom up.
  const std::vector<uint8_t> header{'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0,
                                    0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin(), bmp.begin() + 54), header);
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.end()),
            (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00}));
  // Progress of the transfer reaches the sink.
  ASSERT_FALSE(sink.Progress().empty());
  EXPECT_EQ(sink.Progress().back().message, "Transferring data");
  ExpectClosed("screen16");

  // The last device row is the first stored row; components widen by
  // repeating their top bits.
  Screen("screen16", 1, 2, 16, {0x1F, 0x00, 0x20, 0x08});  // row 0 blue, row 1 r=1 g=1
  ASSERT_TRUE(programmer->SaveScreenshot(Usb(0xE10), "active", file.c_str()));
  bmp = file_fixture::ReadFile(file);
  ASSERT_EQ(bmp.size(), 62u);
  // Row 1 is 0x0820. Its red 1 widens to (1 << 3) | (1 >> 2) = 8 and its green 1 to (1 << 2) | (1
  // >> 4) = 4, which gives 00 04 08 00. The blue 31 of row 0 widens to 248 | 7 = 255.
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.end()),
            (std::vector<uint8_t>{0x00, 0x04, 0x08, 0x00, 0xFF, 0x00, 0x00, 0x00}));
}

// Monochrome data runs column by column, lowest bit first, and a set bit is black. Height 100
// packs a column into 13 bytes, while 160 and even 8 use 20, so the column size does not simply
// follow from the height.
TEST_F(JavaConsole, MonochromeColumnsTake13Or20Bytes) {
  MakeJava("mono", 0xE20);
  struct Case {
    int height;
    size_t columnBytes;
  } cases[] = {{100, 13}, {160, 20}, {8, 20}};
  for (const Case& c : cases) {
    const int width = 3;
    std::vector<uint8_t> data(width * c.columnBytes, 0);
    data[0] = 0x01;                               // column 0, bit 0
    // For height 100 the last bit is row 99: byte 99 / 8 = 12 and bit 99 % 8 = 3, at index 2 x 13
    // + 12 = 38, the final byte of the data.
    data[2 * c.columnBytes + (c.height - 1) / 8] = static_cast<uint8_t>(1u << ((c.height - 1) % 8));  // column 2, last bit
    Screen("mono", width, c.height, 1, data);
    const std::string file = Out("mono.bmp");
    ASSERT_TRUE(programmer->SaveScreenshot(Usb(0xE20), "active", file.c_str())) << c.height;
    std::vector<uint8_t> bmp = file_fixture::ReadFile(file);
    ASSERT_EQ(bmp.size(), 54u + 4u * width * c.height) << c.height;
    // The row counts from the start of the file's pixels. Bit 0 is expected in stored row 0, so
    // these columns are not turned over as the 16-bit rows are.
    auto pixel = [&](int row, int column) {
      size_t at = 54 + 4 * (static_cast<size_t>(row) * width + column);
      return std::vector<uint8_t>(bmp.begin() + static_cast<std::ptrdiff_t>(at),
                                  bmp.begin() + static_cast<std::ptrdiff_t>(at + 4));
    };
    const std::vector<uint8_t> black{0, 0, 0, 0}, white{255, 255, 255, 0};
    EXPECT_EQ(pixel(0, 0), black) << c.height;
    EXPECT_EQ(pixel(0, 1), white) << c.height;
    EXPECT_EQ(pixel(c.height - 1, 2), black) << c.height;
    EXPECT_EQ(pixel(c.height - 1, 0), white) << c.height;
  }
}

TEST_F(JavaConsole, ScreensThatCannotBeShownWriteNoFile) {
  MakeJava("badscreen", 0xE30);
  const std::string file = Out("none.bmp");
  // "foo" is neither of the screen names used above, "primary" and "active", and is refused
  // without creating a file.
  EXPECT_FALSE(programmer->SaveScreenshot(Usb(0xE30), "foo", file.c_str()));
  EXPECT_FALSE(std::filesystem::exists(file));
  ExpectClosed("badscreen");

  struct Case {
    int width, height, bpp;
    size_t bytes;
  } cases[] = {
      {2, 2, 16, 7},     // one byte short of 2 x 2 x 2
      {3, 100, 1, 38},   // one short of 3 x 13
      {1, 161, 1, 21},   // taller than a column holds
      {65535, 65535, 16, 64},
  };
  for (const Case& c : cases) {
    Screen("badscreen", c.width, c.height, c.bpp, std::vector<uint8_t>(c.bytes, 0x55));
    EXPECT_FALSE(programmer->SaveScreenshot(Usb(0xE30), "active", file.c_str())) << c.width << "x" << c.height;
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

TEST_F(JavaConsole, ModuleListingWithoutGroups) {
  MakeJava("list", 0xE40);
  std::vector<uint16_t> handles = Seed("list", {Cod("alpha", "1.2")});
  const std::string file = Out("dir.txt");
  ASSERT_TRUE(programmer->ListModules(Usb(0xE40), file.c_str()));
  const std::string text = Text(file);
  const std::string header = "Name                                           Version          Size      Created\n";
  const std::string rule =
      "---------------------------------------------  ---------------  --------  ------------------------\n";
  char line[256];
  const std::vector<uint8_t> cod = Cod("alpha", "1.2");
  // The creation time the simulator reports is the cod's (0x5F000000).
  std::time_t created = 0x5F000000;
  std::tm tm{};
  gmtime_r(&created, &tm);
  char when[32];
  // Follows the layout of ctime, with %e padding a one-digit day with a space. The listing matches
  // this UTC text because the fixture has set the zone.
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
  std::snprintf(line, sizeof line, "%d %-45s  %-15s  %-8d  %d  %s\n", handles[0], "alpha", "1.2",
                static_cast<int>(cod.size()), 0, when);
  const std::string footer = rule + "1 modules; " + std::to_string(cod.size()) + " bytes total\n\n\n";
  // The same module line appears in three sections, each closed by its own footer. The dependency
  // section adds an indented blank line for a module that depends on nothing, and the group
  // heading is printed even with no groups.
  const std::string expected = header + rule + line + footer +                          // modules
                               header + rule + line + "Depends on:\n            \n" + footer +  // dependencies
                               header + rule + line + footer +                          // siblings
                               "Module Group Information\n" + rule;
  EXPECT_EQ(text, expected);
  ExpectClosed("list");
}

TEST_F(JavaConsole, ModuleListingWithAGroupAndAFailedRead) {
  auto device = MakeJava("listg", 0xE41);
  Seed("listg", {Cod("alpha"), Cod("beta")});
  SeedGroup("listg", "Suite");
  // Spoils a module read with command 110; the listing must carry on and still return true.
  AddFault(device, devsim::kFaultJavaAnswer, {110, 108, 1});
  const std::string file = Out("dirg.txt");
  ASSERT_TRUE(programmer->ListModules(Usb(0xE41), file.c_str()));
  const std::string text = Text(file);
  // The first "---" followed by a line break ends the rule under the first header, and adding its
  // 4 characters gives the start of the first module line. "Error" must stand exactly there.
  EXPECT_EQ(text.find("Error\n"), text.find("---\n") + 4);  // the first module line of the first section
  const std::string groupPart = text.substr(text.find("Module Group Information\n"));
  EXPECT_NE(groupPart.find("Flags: 0\nName: Suite\nModules:\nDependencies:\nFriendly name: \n"), std::string::npos);
  EXPECT_NE(groupPart.find("Properties:\n---------------------------------------------\n"), std::string::npos);
  bool groupProgress = false;
  for (const LoaderProgress& p : sink.Progress()) groupProgress |= p.message == "Retrieving Module Group Information";
  EXPECT_TRUE(groupProgress);
}

TEST_F(JavaConsole, DeviceInformationDump) {
  // With 16 bytes the information ends before the vendor id. The dump then prints -2, the signed
  // form of 0xFFFFFFFE, and does not fail.
  MakeJava("info", 0xE50, 0, [](devsim::DeviceIdentity& id) { id.javaInfoLength = 16; });
  const std::string file = Out("info.txt");
  ASSERT_TRUE(programmer->DumpDeviceInfo(Usb(0xE50), file.c_str()));
  const std::string text = Text(file);
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("Hardware Id:     0x4001503\nPIN:             0xe50\nOS Version:      0x4020038\n"
                       "VM Version:      0x4020001\nRadio ID:        0x0\nVendor ID:       -2\nActive WAFs:     0x0\n"
                       "OS Metrics: 0xa0 0xa1 ",
                       0),
            0u);
  // 0xdf is 0xA0 + 63, the last of the 64 metrics bytes, so the whole block was printed before the
  // bootrom heading.
  EXPECT_NE(text.find("0xdf \nBootrom Metrics: "), std::string::npos);
  ExpectClosed("info");

  auto failing = MakeJava("noinfo", 0xE51);
  AddFault(failing, devsim::kFaultJavaAnswer, {113, 108, 0});
  EXPECT_FALSE(programmer->DumpDeviceInfo(Usb(0xE51), Out("noinfo.txt").c_str()));
  // The dump returns false when the information read fails, but it still writes the metrics, which
  // now open the file because the identity lines are left out.
  EXPECT_EQ(Text(Out("noinfo.txt")).rfind("OS Metrics: ", 0), 0u);
}

TEST_F(JavaConsole, RadiosDebugModeAndReset) {
  MakeJava("switch", 0xE60);
  // Reads the big-endian mask from the frame head; a head under four bytes gives 0, which neither
  // expected mask equals.
  auto Mask = [](const devsim::JavaFrameRecord& frame) {
    return frame.head.size() < 4 ? 0u
                                 : (static_cast<uint32_t>(frame.head[0]) << 24) | (frame.head[1] << 16) |
                                       (frame.head[2] << 8) | frame.head[3];
  };
  ASSERT_TRUE(programmer->SwitchWAFs(Usb(0xE60), true));
  ExpectClosed("switch");
  ASSERT_TRUE(programmer->SwitchWAFs(Usb(0xE60), false));
  auto on = HostFrames("switch", 143), off = HostFrames("switch", 144);
  ASSERT_EQ(on.size(), 1u);
  ASSERT_EQ(off.size(), 1u);
  // Switching on sends the fixed mask 0xB, binary 1011, while switching off sends all 32 bits set.
  // The device's own mask plays no part in either expected value.
  EXPECT_EQ(Mask(on[0]), 0xBu);
  EXPECT_EQ(Mask(off[0]), 0xFFFFFFFFu);

  ASSERT_TRUE(programmer->SetDebugMode(Usb(0xE60), true));
  ASSERT_TRUE(programmer->SetDebugMode(Usb(0xE60), false));
  auto debug = HostFrames("switch", 112);
  ASSERT_EQ(debug.size(), 2u);
  // The debug mode command 112 carries a single byte, 1 for on and 0 for off. The journal keeps
  // frames across connections, so both calls are found in the order they were made.
  EXPECT_EQ(debug[0].head, std::vector<uint8_t>{1});
  EXPECT_EQ(debug[1].head, std::vector<uint8_t>{0});
  ExpectClosed("switch");

  ASSERT_TRUE(programmer->ResetToFactory(Usb(0xE60)));
  EXPECT_EQ(HostFrames("switch", 145).size(), 1u);
  EXPECT_EQ(HostCommands("switch").back(), morrowkit::kBye);
}

TEST_F(JavaConsole, APasswordIsAskedFromTheSink) {
  std::string digest;
  ASSERT_TRUE(devsim::PasswordDigestHex("abc", &digest));
  MakeJava("pwd", 0xE70, 0, [&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = digest;
    id.passwordMaximum = 4;
    id.passwordLeft = 4;
  });
  sink.ScriptPasswords({"abc"});
  EXPECT_TRUE(programmer->SetDebugMode(Usb(0xE70), true));
  ASSERT_EQ(sink.Requests().size(), 1u);
  EXPECT_EQ(sink.Requests()[0].pin, 0xE70u);
  // The operation before closed its connection, so the password is needed again; this time the
  // sink gives no answer and the operation fails.
  sink.ScriptPasswords({std::nullopt});
  EXPECT_FALSE(programmer->SetDebugMode(Usb(0xE70), true));
}

}  // namespace
