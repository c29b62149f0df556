/*
 * Checks the built shared library from outside, then the state code behind it from inside. The
 * first test reads the library's symbol table and dependencies with readelf. The fixture tests
 * open it with dlopen and pass Start a recording host's callbacks, which fills the entry table
 * they then call through. The last tests call flintmark::StartLibrary and the layout functions
 * directly, without that handle.
 */
#include "serial_programmer/entry/FlintmarkLibrary.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/support/RecordingHost.h"

namespace {

// Returns only what the command prints to standard output. A pipe that cannot be opened and a
// command that prints nothing both give an empty string, and the exit status is dropped, so
// callers must look for text they expect.
std::string Shell(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

TEST(FlintmarkLibraryTest, DeliverableExportsStartAndNeedsOnlyTheRuntimes) {
  // In readelf's listing column 5 is the binding, 7 the section index and 8 the name. Dropping UND
  // leaves out the symbols the library imports, and weak definitions do not count as GLOBAL.
  const std::string symbols =
      Shell(std::string("readelf --dyn-syms -W ") + FLINTMARK_LIBRARY + " | awk '$5==\"GLOBAL\" && $7!=\"UND\" {print $8}'");
  EXPECT_EQ(symbols, "Start\n");
  const std::string needed = Shell(std::string("readelf -d ") + FLINTMARK_LIBRARY + " | grep NEEDED");
  // Must come first: with empty output the bracket search below would find nothing and pass.
  ASSERT_NE(needed.find("[libc.so.6]"), std::string::npos) << needed;
  std::string rest = needed;
  // Each permitted name is cut out with its brackets, so a '[' still left belongs to a dependency
  // outside this list.
  for (const char* allowed : {"[libstdc++.so.6]", "[libgcc_s.so.1]", "[libc.so.6]", "[libm.so.6]"})
    for (size_t at; (at = rest.find(allowed)) != std::string::npos;) rest.erase(at, std::string(allowed).size());
  EXPECT_EQ(rest.find('['), std::string::npos) << needed;
}

class LoadedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves undefined functions at once, so a missing one fails here and not in the
    // middle of a test. RTLD_LOCAL keeps the library's symbols out of later lookups.
    handle_ = dlopen(FLINTMARK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    start_ = reinterpret_cast<FlintmarkStartFunction>(dlsym(handle_, "Start"));
    ASSERT_NE(start_, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle may still be
    // null.
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
  // Points into the loaded library, so it must not be called after dlclose.
  FlintmarkStartFunction start_ = nullptr;
};

TEST_F(LoadedLibraryTest, StartFillsEveryEntryAndRefusesNullTables) {
  flintmark_test::RecordingHost host;
  FlintmarkApi api;
  std::memset(&api, 0, sizeof api);
  EXPECT_FALSE(start_(nullptr, &api));
  EXPECT_EQ(api.CheckInterface, nullptr) << "nothing copied";
  EXPECT_FALSE(start_(&host.Callbacks(), nullptr));
  ASSERT_TRUE(start_(&host.Callbacks(), &api));
  // Reads the table as a plain array of pointers, which holds only while FlintmarkApi consists of
  // pointer-sized entries and the count matches them.
  void* const* entries = reinterpret_cast<void* const*>(&api);
  for (int i = 0; i < FLINTMARK_API_ENTRY_COUNT; ++i) EXPECT_NE(entries[i], nullptr) << i;

  // The first row is accepted; the others each change one value of it, so every argument is shown
  // to matter by itself.
  struct Case {
    uint32_t a, b, c, d;
    bool expected;
  } cases[] = {{0, 13, 72, 36, true},  {1, 13, 72, 36, false}, {0, 12, 72, 36, false},
               {0, 13, 144, 36, false}, {0, 13, 72, 72, false}};
  for (const Case& c : cases) EXPECT_EQ(api.CheckInterface(c.a, c.b, c.c, c.d) != 0, c.expected);
}

TEST_F(LoadedLibraryTest, WithoutASessionEveryEntryAnswersNone) {
  flintmark_test::RecordingHost host;
  FlintmarkApi api{};
  ASSERT_TRUE(start_(&host.Callbacks(), &api));
  for (int32_t selector : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1}) EXPECT_EQ(api.GetInfo(selector), 0u) << selector;
  EXPECT_FALSE(api.Close());
  EXPECT_EQ(api.GetResult(), nullptr);
  EXPECT_FALSE(api.ReadConfiguration());
  EXPECT_FALSE(api.SendCommandZ());
  EXPECT_EQ(api.ListDeviceImages(), nullptr);
  EXPECT_EQ(api.GetImageFileInfo("/nonexistent", 0), nullptr);
  api.FreeImageFileInfo(nullptr);
  // These odd starting values show that a refused call leaves its outputs alone; a zeroed output
  // would be noticed too.
  uint8_t valid = 0x5A;
  uint32_t value = 0x12345678;
  EXPECT_FALSE(api.ReadDeviceBlock(&valid, &value));
  EXPECT_EQ(valid, 0x5A);
  EXPECT_EQ(value, 0x12345678u);
  uint32_t id = 77, flash = 1, thunk = 2;
  const FlintmarkMessageArgument* arguments = nullptr;
  LoadListEntry list[] = {{"app.dll", 0, 0}, {nullptr, 0, 0}};
  EXPECT_EQ(api.GetLoadSize(0, list, nullptr, &id, &arguments, 0), 0u);
  EXPECT_FALSE(api.CheckLoad(0, list, nullptr, &flash, &thunk, &id, &arguments, 0));
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(flash, 1u);
  // The entries from here to SaveFileSystem have their effect judged only by the empty call list
  // at the end.
  api.Touch();
  api.Load(list, 0, 0, 0, 0, 0, 0);
  api.SetLoadOptions(0, 0, list);
  api.LoadFileSystem("fs.bin");
  api.SaveFileSystem("fs.bin");
  EXPECT_FALSE(api.Open(7, "abc", 0, 1)) << "no port COM7 here";
  EXPECT_TRUE(host.Calls().empty()) << "no callback follows a refused entry";
}

TEST(FlintmarkLibraryStateTest, TheLatestCallbacksWin) {
  flintmark_test::RecordingHost first;
  FlintmarkApi api{};
  ASSERT_TRUE(flintmark::StartLibrary(&first.Callbacks(), &api));
  // Set to something other than open, so that a second Start which kept the operation would show
  // up as OnTouchDone.
  flintmark::LibraryNotifier().SetOperation(flintmark::kOperationTouch);
  {
    flintmark_test::RecordingHost second;
    ASSERT_TRUE(flintmark::StartLibrary(&second.Callbacks(), &api));
    flintmark::LibraryNotifier().Complete();
    ASSERT_EQ(second.Calls().size(), 1u);
    EXPECT_EQ(second.Calls()[0].callback, "OnOpenDone") << "Start sets the operation back to open";
  }
}

TEST(FlintmarkLibraryStateTest, InfoOfAnOpenSessionComesFromTheLayout) {
  // The summary is a copy of the layout at this moment; SetLayout further down does not alter it,
  // hence the second Summary call there. The sizes are whole 64 KiB sectors: 655360 is 10 × 65536
  // and 327680 is 5 × 65536.
  flintmark::FlashGeometry geometry;
  flintmark::LayoutSummary summary = geometry.Summary(0xFFFFFFFEu);
  EXPECT_EQ(flintmark::LayoutInfo(0, summary, 0x01010100), 13u);
  EXPECT_EQ(flintmark::LayoutInfo(1, summary, 0), 0xFFFFFFFEu);
  EXPECT_EQ(flintmark::LayoutInfo(2, summary, 0), 655360u);
  EXPECT_EQ(flintmark::LayoutInfo(3, summary, 0), 327680u);
  EXPECT_EQ(flintmark::LayoutInfo(5, summary, 0x01010100), 0x01010100u);
  EXPECT_EQ(flintmark::LayoutInfo(6, summary, 0), 0xFFFFFFF8u);
  EXPECT_EQ(flintmark::LayoutInfo(9, summary, 0), 16380u);
  // With 2 as the last argument, selector 9 changes from 16380 to 2 × 65536 = 131072.
  geometry.SetLayout(0x8892, 0, 0, 0, 0, 0, 2);
  EXPECT_EQ(flintmark::LayoutInfo(9, geometry.Summary(0), 0), 131072u);
  EXPECT_EQ(flintmark::LayoutInfo(10, summary, 0), 0u);
}

}  // namespace
