// The deliverable libTarnwick.so as a host loads it: its exports, its
// option factories, and where it looks for Loader (copies of the library
// and of the spawn probe in a layout of their own).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "client/support/RecordingHost.h"
#include "client/support/SpawnProbeFiles.h"
#include "tarnwick/Tarnwick.h"

namespace {

namespace fs = std::filesystem;

// Loads the built library with dlopen and calls its factories by symbol name, so what is tested is
// the binary interface and not linked-in code. The export test compares the symbol table with this
// set, and the option test probes which indexes each record accepts. The client tests load copies
// from separate folders, because the lookup of Loader depends on where the library file lies. A
// probe program takes Loader's place there and reports its arguments and working folder, or by its
// absence shows that nothing was started.
const std::set<std::string> kExports = {
    "CreateLoaderRpcClient",
    "CreateLoaderRpcClientEx",
    "CreateLoaderRpcConnectionSpec",
    "CreateLoaderRpcDeviceBackupOptions",
    "CreateLoaderRpcDevicePartitionOptions",
    "CreateLoaderRpcDeviceProvisionOptions",
    "CreateLoaderRpcDeviceSaveOptions",
    "CreateLoaderRpcUpdateSummaryOptions",
    "CreateLoaderRpcVersionCheckOptions",
};

// The library's factories, looked up in one loaded copy.
struct Factories {
  // RTLD_NOW resolves every function symbol at once, so a missing one fails here and not in a
  // later call. EXPECT is used because gtest's ASSERT macros cannot return from a constructor.
  explicit Factories(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
  }
  template <class F>
  F* Get(const char* name) {
    // F has to match the factory's real signature, since dlsym knows only names; a copy that
    // failed to load gives null.
    return handle ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
  }
  // Copies stay loaded: the test program ends with them.
  void* handle = nullptr;
};

// A copy of the library and of the probe in <home>/<name>: the library in
// lib/, the probe as bin/Loader or lib/Loader.
std::string Layout(const std::string& name, const std::string& probeAt) {
  // Each name can be used once per test home, because copy_file throws when the target already
  // exists. An empty probeAt leaves the layout without a Loader.
  const fs::path root = fs::path(client_test::TestHome()) / name;
  fs::create_directories(root / "lib");
  fs::copy_file(TARNWICK_LIBRARY, root / "lib" / "libTarnwick.so");
  if (!probeAt.empty()) {
    fs::create_directories((root / probeAt).parent_path());
    fs::copy_file(SPAWN_PROBE, root / probeAt);
  }
  return (root / "lib" / "libTarnwick.so").string();
}

TEST(TarnwickLibrary, ExportsExactlyTheNineFactories) {
  FILE* listing = popen((std::string("nm -D --defined-only ") + TARNWICK_LIBRARY).c_str(), "r");
  ASSERT_NE(listing, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, listing)) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The symbol name follows the last space: "0000000000001a40 T CreateLoaderRpcClient" yields
    // "CreateLoaderRpcClient". A line without a space is kept whole, since npos + 1 wraps to 0.
    names.insert(text.substr(text.rfind(' ') + 1));
  }
  // pclose returns the command's exit status, so a failing or missing nm shows up here.
  EXPECT_EQ(pclose(listing), 0);
  // Comparing whole sets catches an unintended extra export as well as a missing one.
  EXPECT_EQ(names, kExports);
}

TEST(TarnwickLibrary, OptionFactoriesGiveRecordsOfTheirKind) {
  Factories library(TARNWICK_LIBRARY);
  auto* backup = library.Get<LoaderRpcDeviceBackupOptions*()>("CreateLoaderRpcDeviceBackupOptions")();
  auto* partition = library.Get<LoaderRpcDevicePartitionOptions*()>("CreateLoaderRpcDevicePartitionOptions")();
  auto* provision = library.Get<LoaderRpcDeviceProvisionOptions*()>("CreateLoaderRpcDeviceProvisionOptions")();
  ASSERT_TRUE(backup && partition && provision);
  EXPECT_EQ(backup->GetOptionGroup(), 0);
  EXPECT_EQ(partition->GetOptionGroup(), 1);
  EXPECT_EQ(provision->GetOptionGroup(), 2);
  // Each pair tests the edge of the accepted indexes: for the backup record 4 is still taken and 5
  // is refused.
  EXPECT_TRUE(backup->SetBool(4, 1));
  EXPECT_FALSE(backup->SetBool(5, 1));
  EXPECT_TRUE(partition->SetInt(0, 50));
  EXPECT_FALSE(partition->SetInt(1, 50));
  EXPECT_TRUE(provision->SetString(1, u"srvbook"));
  EXPECT_FALSE(provision->SetString(2, u"x"));
  backup->Release();
  partition->Release();
  provision->Release();

  auto* spec = library.Get<LoaderRpcConnectionSpec*()>("CreateLoaderRpcConnectionSpec")();
  auto* check = library.Get<LoaderRpcVersionCheckOptions*()>("CreateLoaderRpcVersionCheckOptions")();
  auto* summary = library.Get<LoaderRpcUpdateSummaryOptions*()>("CreateLoaderRpcUpdateSummaryOptions")();
  auto* save = library.Get<LoaderRpcDeviceSaveOptions*()>("CreateLoaderRpcDeviceSaveOptions")();
  ASSERT_TRUE(spec && check && summary && save);
  EXPECT_TRUE(spec->SetInt(3, 1));
  EXPECT_FALSE(spec->SetInt(4, 1));
  EXPECT_TRUE(check->SetBool(2, 1));
  EXPECT_FALSE(check->SetBool(3, 1));
  EXPECT_TRUE(summary->SetBool(4, 1));
  EXPECT_FALSE(summary->SetBool(5, 1));
  // Storing 0 also returns true, so the result tells whether the index was accepted, not which
  // value was set.
  EXPECT_TRUE(save->SetBool(1, 0));
  EXPECT_FALSE(save->SetBool(2, 0));
  spec->Release();
  check->Release();
  summary->Release();
  save->Release();
}

TEST(TarnwickLibrary, FindsLoaderBesideItselfThenInBin) {
  struct Row {
    std::string name, probeAt, expected;
  };
  // Each row puts the probe in one place only, so the path it reports shows that this place was
  // searched.
  const Row rows[] = {{"in-bin", "bin/Loader", "bin/Loader"}, {"beside", "lib/Loader", "lib/Loader"}};
  for (const Row& row : rows) {
    // The report of the previous row must go first, or the wait below could return it in place of
    // the new one.
    client_test::ForgetProbeReport();
    client_test::SetProbeMode("exit 0");
    // A fresh copy per row is a different file to dlopen, which would otherwise hand back the
    // library already loaded from the earlier folder.
    const std::string library = Layout(row.name, row.probeAt);
    Factories factories(library);
    client_test::RecordingHost host(0);
    auto* create = factories.Get<LoaderRpcClientV2*(LoaderRpcClientSink*)>("CreateLoaderRpcClient");
    ASSERT_NE(create, nullptr);
    LoaderRpcClientV2* client = create(host.AsSink());
    ASSERT_NE(client, nullptr);
    const client_test::ProbeReport report = client_test::WaitForProbeReport();
    const fs::path root = fs::path(client_test::TestHome()) / row.name;
    ASSERT_FALSE(report.argv.empty());
    // The expected path is made canonical because the test home may itself lie behind a symbolic
    // link.
    EXPECT_EQ(report.argv[0], (fs::canonical(root) / row.expected).string());
    // The working folder is the library's own in both rows, even when the program started lies in
    // bin/.
    EXPECT_EQ(report.cwd, fs::canonical(root / "lib").string());
    EXPECT_EQ(report.argv.back(), "/deviceconfiguration");
    EXPECT_EQ(client->Exit(), -2);  // the probe never connects and has ended
    client->Release();
    client_test::WaitUntilGone(report.pid);
  }
}

TEST(TarnwickLibrary, AClientWithoutASinkStartsNothing) {
  client_test::SetProbeMode("exit 0");
  // The probe is placed where it would be found, so the final check cannot pass just because there
  // was nothing to start.
  Factories factories(Layout("no-sink", "bin/Loader"));
  auto* create = factories.Get<LoaderRpcClientV2*(LoaderRpcClientSink*)>("CreateLoaderRpcClient");
  auto* createEx = factories.Get<LoaderRpcClientV2*(LoaderRpcClientSink2*)>("CreateLoaderRpcClientEx");
  ASSERT_TRUE(create && createEx);
  client_test::RecordingHost silent(-1);
  // A null sink and a host created with level -1 must behave alike: the client object exists, yet
  // its calls return -2.
  for (LoaderRpcClientV2* client : {create(nullptr), createEx(silent.AsHost())}) {
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->Exit(), -2);
    EXPECT_EQ(client->DisconnectDevice(), -2);
    void* out = nullptr;
    EXPECT_TRUE(client->QueryInterface(IID_LoaderRpcClientV2, &out));
    // The interface query hands back the same object, so the pointer can be compared directly.
    EXPECT_EQ(out, client);
    client->Release();
  }
  EXPECT_FALSE(client_test::ProbeStarted());
}

}  // namespace
