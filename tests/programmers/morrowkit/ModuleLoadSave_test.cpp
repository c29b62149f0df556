/*
 * Loads cods and zip archives of cods onto a simulated device and saves modules back to files.
 * Loading is judged by the result code, the progress pairs of total and done, the journal of host
 * frames and the modules then on the device. Saving is judged by the file: one cod as it is, or a
 * stored archive when the module has siblings. Most tests use a simulated Java device, while the
 * failed download runs against scripted answers that must be queued in the order the host asks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MorrowkitTestSupport.h"
#include "programmers/morrowkit/files/MorrowkitFiles.h"
#include "programmers/morrowkit/files/ZipWriter.h"
#include "programmers/support/CodForms.h"
#include "programmers/support/FileFixture.h"

namespace {

using namespace morrowkit_test;
using cod_forms::BuildArchive;
using file_fixture::WriteFile;

using Progress = std::vector<std::pair<uint32_t, uint32_t>>;

// The tests count frames of command 103 with this, which is sent once for each cod that is
// uploaded.
std::vector<devsim::JavaFrameRecord> HostFrames(const std::string& device, uint8_t command) {
  std::vector<devsim::JavaFrameRecord> out;
  for (const auto& r : devsim::JavaFrameJournal(device))
    if (!r.toHost && r.command == command) out.push_back(r);
  return out;
}

// With a size given, the cod is built once to learn its plain length and again with trailing bytes
// that fill it up. The size must not be below the plain length, because the subtraction is
// unsigned. Zero means no filling.
std::vector<uint8_t> Cod(const std::string& name, std::vector<std::string> siblings = {}, uint32_t size = 0) {
  cod_forms::CodForm form;
  form.names = {name};
  form.siblings = std::move(siblings);
  if (size) form.trailing = size - static_cast<uint32_t>(cod_forms::BuildCod(form).size());
  return cod_forms::BuildCod(form);
}

class ModuleLoadSave : public MorrowkitFixture {
 protected:
  // The save clock outlives a test, so it is reset here; otherwise a fixed time would carry over
  // into the next one.
  void TearDown() override {
    morrowkit::SetSaveClock(nullptr);
    MorrowkitFixture::TearDown();
  }

  uint32_t DeviceModuleCount() {
    uint16_t handles[300];
    uint32_t count = 0;
    EXPECT_EQ(loaderGetModuleHandles(handles, 300, &count), 0);
    return count;
  }

  uint16_t Handle(const char* name) {
    // The copy gives the call a writable buffer.
    std::string text = name;
    uint16_t handle = 0;
    EXPECT_EQ(loaderGetModuleHandle(text.data(), &handle), 0) << name;
    return handle;
  }

  // Reads the module back from the device, so a test can compare it with the bytes it loaded.
  std::vector<uint8_t> DeviceCod(const char* name) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(morrowkit::DownloadModule(Handle(name), &bytes, nullptr), 0);
    return bytes;
  }
};

TEST_F(ModuleLoadSave, PlainCodsAndArchivesLoad) {
  auto device = MakeJava("load", 0x7101);
  ASSERT_EQ(loaderConnect(3, 0x7101, -1, nullptr), 0);
  std::vector<uint8_t> plain = Cod("plain", {}, 5000);
  std::string path = WriteFile("plain.cod", plain);
  Progress progress;
  auto record = [&](uint32_t t, uint32_t d) {
    progress.emplace_back(t, d);
    return true;
  };
  ASSERT_EQ(loaderLoadModule(path.c_str(), true, record), 0);
  EXPECT_EQ(HostFrames("load", 103).size(), 1u);
  // The pairs run from nothing done up to the full size.
  EXPECT_EQ(progress.front(), (std::pair<uint32_t, uint32_t>{5000, 0}));
  EXPECT_EQ(progress.back(), (std::pair<uint32_t, uint32_t>{5000, 5000}));
  EXPECT_EQ(DeviceCod("plain"), plain);

  // A 3 MiB archive of cods below 128 KiB loads every one of them.
  std::vector<cod_forms::EntryForm> entries;
  // 26 cods of 0x1E000 bytes make 3,194,880, just over 3 MiB, while each stays below the 0x20000
  // limit for one cod.
  for (int i = 0; i < 26; ++i) {
    std::string name = "big-" + std::to_string(i);
    entries.push_back({name + ".cod", Cod(name, {}, 0x1E000)});
  }
  std::string big = WriteFile("big.cod", BuildArchive(entries));
  ASSERT_GT(std::filesystem::file_size(big), 3u << 20);
  ASSERT_EQ(loaderLoadModule(big.c_str(), false, nullptr), 0);
  // The 26 from the archive and "plain" from before.
  EXPECT_EQ(DeviceModuleCount(), 27u);
  EXPECT_EQ(DeviceCod("big-25"), entries[25].bytes);
}

TEST_F(ModuleLoadSave, BrokenEntriesAreSkippedAndRefusalsEndTheLoad) {
  auto device = MakeJava("skip", 0x7102);
  ASSERT_EQ(loaderConnect(3, 0x7102, -1, nullptr), 0);
  std::vector<uint8_t> a = Cod("a", {}, 1000), c = Cod("c", {}, 3000);
  std::vector<uint8_t> broken = Cod("b", {}, 2000);
  broken[15] = 0;  // created before the allowed time
  std::vector<uint8_t> archive = BuildArchive({{"a.cod", a}, {"b.cod", broken}, {"c.cod", c}});
  std::string path = WriteFile("set.cod", archive);
  Progress progress;
  // The load succeeds although b.cod is skipped, because two other cods were accepted.
  ASSERT_EQ(loaderLoadModule(path.c_str(), false, [&](uint32_t t, uint32_t d) {
    progress.emplace_back(t, d);
    return true;
  }), 0);
  EXPECT_EQ(HostFrames("skip", 103).size(), 2u);
  EXPECT_EQ(DeviceModuleCount(), 2u);
  // Each cod's progress runs against the archive's size from what was sent
  // before it; the end reports the uploaded bytes.
  EXPECT_EQ(progress.front(), (std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(archive.size()), 0}));
  EXPECT_NE(std::find(progress.begin(), progress.end(),
                      std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(archive.size()), 1000}),
            progress.end());
  // 1000 + 3000 bytes; the 2000 of the broken cod are not counted.
  EXPECT_EQ(progress.back(), (std::pair<uint32_t, uint32_t>{4000, 4000}));

  devsim::ClearJavaFrameJournal("skip");
  std::string none = WriteFile("none.cod", BuildArchive({{"b.cod", broken}}));
  // An archive in which no cod is usable is an error, unlike one with some good entries.
  EXPECT_EQ(loaderLoadModule(none.c_str(), false, nullptr), 37);
  // 0x20001 is one byte above 128 KiB. The cod is refused before any upload starts, which the
  // empty journal confirms.
  std::string tooBig = WriteFile("toobig.cod", Cod("t", {}, 0x20001));
  EXPECT_EQ(loaderLoadModule(tooBig.c_str(), false, nullptr), 10);
  EXPECT_EQ(HostFrames("skip", 103).size(), 0u);

  // The device's verdict on the first cod ends an archive's load.
  AddFault(device, devsim::kFaultJavaAnswer, {103, 111, 1});
  EXPECT_EQ(loaderLoadModule(path.c_str(), false, nullptr), 19);
  // A broken file is passed over, but a refusal by the device is final: c.cod is not even tried.
  EXPECT_EQ(HostFrames("skip", 103).size(), 1u);
}

TEST_F(ModuleLoadSave, SavesTheCodOrAnArchiveOfItsSiblings) {
  auto device = MakeJava("save", 0x7103);
  ASSERT_EQ(loaderConnect(3, 0x7103, -1, nullptr), 0);
  const std::vector<std::string> set{"app", "app-1", "app-2"};
  // All three cods carry the same sibling list, so saving any one of them can bring in the whole
  // set. The sizes differ so that mixed-up entries would show.
  std::vector<std::vector<uint8_t>> cods{Cod("app", set, 3000), Cod("app-1", set, 2500), Cod("app-2", set, 4100)};
  std::vector<uint8_t> single = Cod("solo", {}, 1234);
  ASSERT_EQ(loaderLoadModule(WriteFile("in.cod", BuildArchive({{"a", cods[0]}, {"b", cods[1]}, {"c", cods[2]}}))
                                 .c_str(),
                             false, nullptr),
            0);
  ASSERT_EQ(loaderLoadModule(WriteFile("solo-in.cod", single).c_str(), false, nullptr), 0);

  // The file name gets ".cod" unless it ends exactly so.
  const std::string folder = file_fixture::Folder() + "/";
  struct Case {
    const char* given;
    const char* written;
  } names[] = {{"solo", "solo.cod"}, {"kept.cod", "kept.cod"}, {"upper.COD", "upper.COD.cod"}};
  // The ending is compared with regard to case, so "upper.COD" still gets ".cod" added.
  for (const Case& c : names) {
    ASSERT_EQ(loaderSaveModule(Handle("solo"), (folder + c.given).c_str(), nullptr), 0);
    EXPECT_EQ(file_fixture::ReadFile(folder + c.written), single) << c.written;
  }

  morrowkit::SetSaveClock([] { return std::time_t{1700000000}; });  // 2023-11-14 22:13:20 UTC
  ASSERT_EQ(loaderSaveModule(Handle("app"), (folder + "out").c_str(), nullptr), 0);
  std::vector<uint8_t> zip = file_fixture::ReadFile(folder + "out.cod");
  // Local headers: version 10, stored, the clock's DOS time and date; the
  // first entry alone has a 4-byte zero extra field.
  const uint8_t firstLocal[] = {0x50, 0x4B, 0x03, 0x04, 10, 0, 0, 0, 0, 0, 0xAA, 0xB1, 0x6E, 0x57};
  ASSERT_GT(zip.size(), 100u);
  EXPECT_TRUE(std::equal(std::begin(firstLocal), std::end(firstLocal), zip.begin()));
  EXPECT_EQ(zip[26], 7);   // "app.cod"
  EXPECT_EQ(zip[28], 4);
  EXPECT_EQ(std::vector<uint8_t>(zip.begin() + 30, zip.begin() + 41),
            (std::vector<uint8_t>{'a', 'p', 'p', '.', 'c', 'o', 'd', 0, 0, 0, 0}));
  // A local header is 30 bytes, followed by the 7-byte name, the 4-byte extra field and the cod
  // itself, which is stored and so keeps its length.
  size_t second = 30 + 7 + 4 + cods[0].size();
  EXPECT_EQ(zip[second + 28], 0);
  EXPECT_EQ(zip[second + 10], 0xAA);
  // The end record, and central headers without time or date.
  ASSERT_EQ(std::vector<uint8_t>(zip.end() - 22, zip.end() - 18), (std::vector<uint8_t>{0x50, 0x4B, 0x05, 0x06}));
  EXPECT_EQ(zip[zip.size() - 22 + 8], 3);
  // The end record is the last 22 bytes and has the central directory's offset at its byte 16,
  // which is 6 from the end. Three of its four bytes are enough for an archive this small.
  size_t central = zip[zip.size() - 6] | (zip[zip.size() - 5] << 8) | (zip[zip.size() - 4] << 16);
  EXPECT_EQ(std::vector<uint8_t>(zip.begin() + static_cast<long>(central), zip.begin() + static_cast<long>(central) + 16),
            (std::vector<uint8_t>{0x50, 0x4B, 0x01, 0x02, 10, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  int exit = -1;
  // Python's zipfile reads the archive independently of the code that wrote it. testzip() returns
  // None only if every entry's CRC matches, and compress type 0 means stored.
  std::string listing = file_fixture::Python(R"(
import hashlib, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.compress_type, hashlib.sha1(z.read(i)).hexdigest())
)", {folder + "out.cod"}, &exit);
  ASSERT_EQ(exit, 0) << listing;
  std::string expected;
  for (size_t i = 0; i < 3; ++i) {
    std::string one = WriteFile("one.cod", cods[i]);
    // The hash comes from the same Python function, and its printed line break ends each expected
    // line just as in the listing.
    expected += set[i] + ".cod 0 " + file_fixture::Python(R"(
import hashlib, sys
print(hashlib.sha1(open(sys.argv[1], 'rb').read()).hexdigest())
)", {one});
  }
  EXPECT_EQ(listing, expected);
  EXPECT_EQ(file_fixture::Python("import zipfile,sys\nzipfile.main(['-t', sys.argv[1]])\n", {folder + "out.cod"}, &exit),
            "Done testing\n");
  EXPECT_EQ(exit, 0);
}

TEST_F(ModuleLoadSave, AFailedDownloadLeavesTheOldFileAndNothingForTheNextSave) {
  auto script = MakeScripted("scripted", 0x7104);
  ASSERT_EQ(loaderConnect(3, 0x7104, -1, nullptr), 0);
  std::vector<uint8_t> first = Cod("app", {"app", "app-1"}, 300);
  // The answers are used up in this order: the sibling handles, then for each sibling its size and
  // its data. A missing or extra one would shift all that follow.
  script->Add({ScriptFrame(100, 0, Join({Big16(1), Big16(2)}))});       // 127: two siblings
  script->Add({ScriptFrame(100, 0, Big32(static_cast<uint32_t>(first.size())))});  // 126 for the first
  script->Add({ScriptFrame(100, 0, first)});                                // its one chunk
  script->Add({ScriptFrame(105)});                                          // 126 for the second: no such module
  const std::string folder = file_fixture::Folder() + "/";
  std::string target = WriteFile("kept.cod", {1, 2, 3});
  // The first sibling had already arrived when the second failed, yet the target still has its old
  // three bytes.
  EXPECT_EQ(loaderSaveModule(1, target.c_str(), nullptr), 15);
  EXPECT_EQ(file_fixture::ReadFile(target), (std::vector<uint8_t>{1, 2, 3}));
  // No file whose name continues the target's with a dot may be left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find("kept.cod."), std::string::npos) << entry.path();

  // The next save's archive holds its own two entries only.
  std::vector<uint8_t> second = Cod("app-1", {"app", "app-1"}, 200);
  script->Add({ScriptFrame(100, 0, Join({Big16(1), Big16(2)}))});
  script->Add({ScriptFrame(100, 0, Big32(static_cast<uint32_t>(first.size())))});
  script->Add({ScriptFrame(100, 0, first)});
  script->Add({ScriptFrame(100, 0, Big32(static_cast<uint32_t>(second.size())))});
  script->Add({ScriptFrame(100, 0, second)});
  // This succeeds with exactly two entries, so the first cod of the failed save was not kept and
  // added again.
  ASSERT_EQ(loaderSaveModule(1, target.c_str(), nullptr), 0);
  uint32_t count = 0;
  ASSERT_EQ(loaderGetSiblingCount(target.c_str(), &count), 0);
  EXPECT_EQ(count, 2u);

  // A sibling whose bytes are no cod has no name for its entry.
  script->Add({ScriptFrame(100, 0, Join({Big16(1), Big16(2)}))});
  script->Add({ScriptFrame(100, 0, Big32(static_cast<uint32_t>(first.size())))});
  script->Add({ScriptFrame(100, 0, first)});
  // The size matches the four bytes sent, so the download itself succeeds and the failure comes
  // from the content.
  script->Add({ScriptFrame(100, 0, Big32(4))});
  script->Add({ScriptFrame(100, 0, {1, 2, 3, 4})});
  EXPECT_EQ(loaderSaveModule(1, target.c_str(), nullptr), 15);
  // The target is still the two-entry archive of the save before, so this failure did not touch it
  // either.
  EXPECT_EQ(loaderGetSiblingCount(target.c_str(), &count), 0);
  EXPECT_EQ(count, 2u);
}

}  // namespace
