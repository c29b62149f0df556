// The mail-server connector in the engine, against the test connector's
// variants: loading, the default kind, sessions, the properties check, the
// default session and the error texts.

#include <dlfcn.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "loader/engine/EngineTestFixture.h"
#include "PostwickFake.h"
#include "foundation/text/ResourceInstance.h"
#include "foundation/text/TextHelpers.h"
#include "loader/engine/mail/MailConnectorFiles.h"
#include "platform/module/Library.h"
#include "platform/threading/ThreadApi.h"
#include "postwick/PostwickAbi.h"

namespace fs = std::filesystem;

namespace {

// The engine with its device configuration in reach.
class MailTestLoader : public Loader {
 public:
  using Loader::Loader;
  // Opens the base class's configuration to the tests, so they can set the PIN of the "connected"
  // device directly instead of reading one.
  DeviceConfig& Config() { return deviceConfig; }
};

// 32 hexadecimal digits make 16 bytes, which must agree with the keyLength of 16 in
// GoodConfiguration.
const std::string kKey16 = "000102030405060708090A0B0C0D0E0F";

// Gives a member without the outer braces, so callers add these and may put other members beside
// it. The text in `more` lands inside the configuration object after the device and must start
// with a comma. It may repeat a member, as ", \"device\": null" does, and the later one is
// expected to win. The PIN 708529246 is 0x2A3B4C5E.
std::string GoodConfiguration(const std::string& more = "") {
  return "\"configuration\": {\"serviceUid\": \"S1\", \"encryptionKind\": 1, \"keyLength\": 16, "
         "\"keys\": {\"1\": {\"current\": {\"name\": \"A+B+1\", \"data\": \"" +
         kKey16 + "\"}}}, \"device\": {\"pin\": 708529246}" + more + "}";
}

// Steers the test connector through a JSON state file and checks it through a journal file with
// one line for each call; two environment variables carry the paths. Kind 1 stands for the MAPI
// library, kind 3 for the Notes library and kind 0 for no connector.
class MailConnectorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Read after the base set-up. The variable must exist by then, since a std::string can't be
    // built from a null pointer.
    home = std::getenv("LOADER_HOME");
    statePath = home + "/postwick-state.json";
    journalPath = home + "/postwick-journal.txt";
    setenv("POSTWICK_FAKE_STATE", statePath.c_str(), 1);
    setenv("POSTWICK_FAKE_JOURNAL", journalPath.c_str(), 1);
    WriteState("{}");
    ClearMailSettings();
  }
  void TearDown() override {
    EngineTest::TearDown();
    unsetenv("POSTWICK_FAKE_STATE");
    unsetenv("POSTWICK_FAKE_JOURNAL");
    ClearMailSettings();
  }
  // Runs before and after each test, because the desktop program's path, the mail client and the
  // Notes folder all steer the default kind and would otherwise leak from one test into the next.
  static void ClearMailSettings() {
    RegKey machine(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Driftwhale", true, win::KEY_ALL_ACCESS);
    machine.DeleteKeyTree("Manager");
    RegKey user(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale", true, win::KEY_ALL_ACCESS);
    user.DeleteKeyTree("Manager");
    RegKey software(win::HKEY_LOCAL_MACHINE, "SOFTWARE", true, win::KEY_ALL_ACCESS);
    software.DeleteKeyTree("Clients");
    software.DeleteKeyTree("Lotus");
  }

  // Replaces the whole state, so "{}" also takes back earlier failures. Tests write it before a
  // connector is made; for one that is already live they use SetLiveState.
  void WriteState(const std::string& json) { std::ofstream(statePath, std::ios::trunc) << json; }
  // A journal that doesn't exist yet gives an empty list, so check for that before using front()
  // or back().
  std::vector<std::string> Journal() {
    std::vector<std::string> lines;
    std::ifstream in(journalPath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Counts since the last ClearJournal. The quotes on both sides make the name match whole:
  // "Create" is not found inside a longer call name.
  int Calls(const std::string& name) {
    int count = 0;
    for (const std::string& line : Journal())
      if (line.find("\"call\":\"" + name + "\"") != std::string::npos) ++count;
    return count;
  }
  void ClearJournal() { std::remove(journalPath.c_str()); }

  // A folder of the connector's variants, copied where the test needs them.
  std::string Folder(const std::string& name, std::vector<std::pair<std::string, std::string>> files) {
    const std::string folder = home + "/" + name;
    // An existing folder is reused and files of the same name are overwritten, but other files in
    // it stay. Give each set of libraries its own folder name; an empty list makes an empty
    // folder.
    fs::create_directories(folder);
    for (const auto& [from, to] : files)
      fs::copy_file(from, folder + "/" + to, fs::copy_options::overwrite_existing);
    return folder;
  }
  static std::string MapiLibrary() { return std::string(POSTWICK_FAKE_MAPI_DIR) + "/libPostwickMAPI.so"; }
  static std::string NotesLibrary() { return std::string(POSTWICK_FAKE_NOTES_DIR) + "/libPostwickNotes.so"; }
  std::string BothFolder() {
    return Folder("both", {{MapiLibrary(), "libPostwickMAPI.so"}, {NotesLibrary(), "libPostwickNotes.so"}});
  }

  // Replaces the engine of the fixture and returns the new one. A reference from an earlier call
  // is dangling after the next call, which is why several tests use the result at once or keep it
  // in a block.
  MailTestLoader& MakeIn(const std::string& folder, Loader::Arguments arguments = Loader::Arguments(),
                         LoaderEnvironment environment = LoaderEnvironment()) {
    EXPECT_TRUE(platform::TrustLibraryFolder(folder));
    if (engine) {
      // The old engine is detached from the sink and destroyed before the new one exists, so its
      // connector is logged off and its library released first. Otherwise IsLoaded and the journal
      // would mix the two.
      engine->SetSink(nullptr);
      engine.reset();
    }
    if (arguments.registryRoot.empty()) arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    // An environment without a clock counts as not given and is replaced by the rig's. A test with
    // its own environment must therefore start from rig.Environment(), or its changes are lost
    // here.
    if (!environment.clock) environment = rig.Environment();
    environment.mailConnectorFolder = folder;
    auto made = std::make_unique<MailTestLoader>(std::move(environment), arguments);
    // Taken before the move, because the fixture's pointer has the base type and would no longer
    // give access to Config().
    MailTestLoader& loader = *made;
    engine = std::move(made);
    sink.SetEngine(engine.get());
    engine->SetSink(&sink);
    return loader;
  }

  static bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD only finds a library that is already in the process and never loads it. A found
    // handle still raises the reference count, so it has to be closed again, or the check itself
    // would keep the library loaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
  }
  // Replaces the state of the live test connector of that library.
  static bool SetLiveState(const std::string& library, const std::string& json) {
    // Loading a library that is already in the process gives the same module and raises its count,
    // so the state set here is the one the engine's connector sees. The release below then leaves
    // the engine's own reference. The connector must be live before this is called.
    HMODULE module = win::LoadLibraryA(library.c_str());
    if (!module) return false;
    auto set = reinterpret_cast<PostwickFakeSetStateProc>(win::GetProcAddress(module, kPostwickFakeSetStateExport));
    const bool done = set && set(json.c_str()) == 0;
    win::FreeLibrary(module);
    return done;
  }

  // The test clock answers each wait at once (after a moment of real
  // time), so the wait is repeated, generously.
  static bool WaitForEnd(Loader& loader) {
    // At most 60000 waits of 1 each, so an operation that hangs fails the test instead of blocking
    // it.
    for (int i = 0; i < 60000; ++i)
      if (loader.WaitForOperation(1)) return true;
    return false;
  }

  std::string home, statePath, journalPath;
};

// ---- loading ------------------------------------------------------------------

TEST_F(MailConnectorTest, NoLibrariesInTheFolder) {
  Loader& loader = MakeIn(Folder("empty", {}));
  EXPECT_FALSE(loader.PostwickComponentsAvailable());
  EXPECT_TRUE(Logged("PostwickComponentsAvailable: No mail server .dlls found."));
  // Answer 4 means that the library could not be loaded, and no connector is left. Kind 0 needs no
  // library and succeeds even in an empty folder.
  EXPECT_EQ(loader.SetMailConnectorKind(3), 4);
  EXPECT_TRUE(Logged("Unable to load mail server dll. Configured Type: Notes"));
  EXPECT_EQ(loader.SetMailConnectorKind(1), 4);
  EXPECT_TRUE(Logged("Unable to load mail server dll. Configured Type: Exchange"));
  EXPECT_EQ(loader.SetMailConnectorKind(0), 0);
  EXPECT_EQ(loader.GetMailConnector(), nullptr);
}

TEST_F(MailConnectorTest, TheMapiConnectorLoadsOnceAndUnloadsWithKindZero) {
  Loader& loader = MakeIn(POSTWICK_FAKE_MAPI_DIR);
  EXPECT_TRUE(loader.PostwickComponentsAvailable());
  EXPECT_FALSE(loader.IsMailConnectorPresent(3));
  EXPECT_TRUE(loader.IsMailConnectorPresent(1));
  EXPECT_EQ(loader.SetMailConnectorKind(1), 0);
  ASSERT_NE(loader.GetMailConnector(), nullptr);
  // Asking again for the kind in use must keep the live connector, hence the single "Create"
  // below.
  EXPECT_EQ(loader.SetMailConnectorKind(1), 0);
  EXPECT_EQ(Calls("Create"), 1);
  EXPECT_TRUE(IsLoaded(MapiLibrary()));
  const std::vector<std::string> journal = Journal();
  ASSERT_FALSE(journal.empty());
  const std::string& create = journal.front();
  // The path is escaped twice: four backslashes in this source are two in the journal's JSON text,
  // which stand for one in the registry path.
  EXPECT_NE(create.find("\"registryBasePath\":\"Software\\\\Orvanta\\\\Driftwhale\""), std::string::npos) << create;
  EXPECT_NE(create.find("\"resourceHandle\":" + std::to_string(reinterpret_cast<uintptr_t>(GetResourceInstance()))),
            std::string::npos)
      << create;
  EXPECT_NE(create.find("\"major\":5"), std::string::npos);
  EXPECT_NE(create.find("\"minor\":6"), std::string::npos);

  // A session is opened first so that kind 0 has something to end: it must log off, destroy the
  // connector, forget the session thread and release the library.
  ASSERT_EQ(loader.LogonMailSession(nullptr, 0), 0);
  EXPECT_EQ(loader.SetMailConnectorKind(0), 0);
  EXPECT_EQ(Calls("Connector.Logoff"), 1);
  EXPECT_EQ(Calls("Connector.Destroy"), 1);
  EXPECT_EQ(loader.GetMailConnector(), nullptr);
  EXPECT_EQ(loader.GetMailSessionThread(), 0u);
  EXPECT_FALSE(IsLoaded(MapiLibrary()));
}

TEST_F(MailConnectorTest, AConnectorThatCannotBeCreatedIsUnloaded) {
  {
    // The block ends the life of this reference before the next MakeIn destroys the engine behind
    // it.
    Loader& loader = MakeIn(POSTWICK_FAKE_NO_CREATE_DIR);
    EXPECT_EQ(loader.SetMailConnectorKind(1), 1);
    EXPECT_TRUE(Logged("Unable to create mail server session. Configured Type: Exchange"));
    EXPECT_FALSE(IsLoaded(std::string(POSTWICK_FAKE_NO_CREATE_DIR) + "/libPostwickMAPI.so"));
  }
  Loader& loader = MakeIn(POSTWICK_FAKE_MAPI_DIR);
  WriteState("{ not json");
  EXPECT_EQ(loader.SetMailConnectorKind(1), 1);
  EXPECT_EQ(loader.GetMailConnector(), nullptr);
  EXPECT_FALSE(IsLoaded(MapiLibrary()));

  // The engine asks for interface 5.6 and this connector reports 5.7. It was created before the
  // check, so unlike in the two cases above it has to be destroyed as well as unloaded, and the
  // answer is 6 instead of 1.
  WriteState("{\"interface\": [5, 7]}");
  ClearJournal();
  EXPECT_EQ(loader.SetMailConnectorKind(1), 6);
  EXPECT_EQ(Calls("Connector.Destroy"), 1);
  EXPECT_EQ(loader.GetMailConnector(), nullptr);
  EXPECT_FALSE(IsLoaded(MapiLibrary()));
}

TEST_F(MailConnectorTest, OnlyTheOneSpellingOfTheMapiFileLoads) {
  Loader& loader = MakeIn(POSTWICK_FAKE_MAPI_LOWER_DIR);
  // The presence check and the load must agree: a file with another spelling counts as absent and
  // gives the same 4 as an empty folder.
  EXPECT_FALSE(loader.IsMailConnectorPresent(1));
  EXPECT_EQ(loader.SetMailConnectorKind(1), 4);
}

TEST_F(MailConnectorTest, TheDestructorLogsOffAndUnloads) {
  Loader& loader = MakeIn(POSTWICK_FAKE_MAPI_DIR);
  ASSERT_EQ(loader.SetMailConnectorKind(1), 0);
  ASSERT_EQ(loader.LogonMailSession("profile", 0), 0);
  // Destroyed by hand so that the journal can be read while the test still runs; `loader` must not
  // be used after this.
  engine->SetSink(nullptr);
  engine.reset();
  EXPECT_EQ(Calls("Connector.Logoff"), 1);
  EXPECT_EQ(Calls("Connector.UninitializeThread"), 1);
  EXPECT_EQ(Calls("Connector.Destroy"), 1);
  EXPECT_FALSE(IsLoaded(MapiLibrary()));
}

// ---- default kind -------------------------------------------------------------

TEST(MailConnectorFilesTest, SearchPathOfTheNotesClient) {
  // The flag puts the new entry in front when true and at the end when false. Entries are compared
  // whole and without regard to case: "c" already covers "C", but "CD" does not. An entry already
  // there is not moved, and an empty one adds nothing.
  EXPECT_EQ(ExtendLibrarySearchPath("A;B", "C", true), "C;A;B");
  EXPECT_EQ(ExtendLibrarySearchPath("A;B", "C", false), "A;B;C");
  EXPECT_EQ(ExtendLibrarySearchPath("A;C", "C", true), "A;C");
  EXPECT_EQ(ExtendLibrarySearchPath("A;c", "C", false), "A;c");
  EXPECT_EQ(ExtendLibrarySearchPath("A;CD", "C", false), "A;CD;C");
  EXPECT_EQ(ExtendLibrarySearchPath("", "C", false), "C");
  EXPECT_EQ(ExtendLibrarySearchPath("A", "", false), "A");
}

class DefaultKindTest : public MailConnectorTest {
 protected:
  // The desktop software's connector file: libPostwick.so beside its
  // program in `folder`.
  void ConfigureDesktopConnector(const std::string& folder, const std::string& library) {
    // The registry names the program, and the connector is looked for in that program's folder.
    // The program file itself only has to exist with some content.
    fs::create_directories(folder);
    std::ofstream(folder + "/DesktopManager.exe") << "program";
    fs::copy_file(library, folder + "/libPostwick.so", fs::copy_options::overwrite_existing);
    RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Driftwhale\\Manager", true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetString("ImagePath", folder + "/DesktopManager.exe"));
  }
  static void SetMailClient(const char* client) {
    RegKey key(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail", true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetString("", client));
  }
  void InstallNotesClient() {
    // The folder ends in a slash, and the log line checked in the mail client test repeats it
    // exactly so.
    const std::string folder = home + "/notes-client/";
    fs::create_directories(folder);
    std::ofstream(folder + "nnotes.dll") << "client";
    RegKey key(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Manager", true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetString("NotesClientPath", folder));
  }
};

TEST_F(DefaultKindTest, FromTheLibrariesBesideTheProgram) {
  EXPECT_EQ(MakeIn(Folder("empty", {})).getDefaultPostwickType(), 0);
  EXPECT_TRUE(Logged("Exchange Postwick DLL not found"));
  EXPECT_TRUE(Logged("Notes Postwick DLL not found"));

  // Only Notes: the desktop software is not asked.
  ConfigureDesktopConnector(home + "/desktop", MapiLibrary());
  EXPECT_EQ(MakeIn(POSTWICK_FAKE_NOTES_DIR).getDefaultPostwickType(), 3);
  EXPECT_FALSE(Logged("Loading Postwick: " + home + "/desktop/Postwick.dll"));

  EXPECT_EQ(MakeIn(POSTWICK_FAKE_MAPI_DIR).getDefaultPostwickType(), 1);
  EXPECT_TRUE(Logged("Notes Postwick DLL not found"));
}

TEST_F(DefaultKindTest, TheDesktopSoftwaresConnectorDecidesWhenBothArePresent) {
  const std::string both = BothFolder();
  // Outlook alone would lead to kind 1, so the 3 expected next can only come from the desktop
  // connector.
  SetMailClient("Microsoft Outlook");

  // Its version note names the Notes connector: 3 without loading it.
  ConfigureDesktopConnector(home + "/desktop-notes", NotesLibrary());
  EXPECT_EQ(MakeIn(both).getDefaultPostwickType(), 3);
  EXPECT_TRUE(Logged("Loading Postwick: " + home + "/desktop-notes/Postwick.dll"));
  EXPECT_EQ(Calls("Create"), 0);

  // A connector in a trusted folder is asked for its kind.
  const std::string trusted = home + "/desktop-mapi";
  ConfigureDesktopConnector(trusted, MapiLibrary());
  ASSERT_TRUE(platform::TrustLibraryFolder(trusted));
  // A MAPI library that claims kind 3: its own answer has to win over its file and over the
  // Outlook client.
  WriteState("{\"kind\": 3}");
  EXPECT_EQ(MakeIn(both).getDefaultPostwickType(), 3);
  // The connector is made only to be asked: it gets its own folder as base path and no resource
  // handle, and its library is released afterwards.
  EXPECT_NE(Journal().front().find("\"registryBasePath\":\"" + trusted + "\""), std::string::npos);
  EXPECT_NE(Journal().front().find("\"resourceHandle\":0"), std::string::npos);
  EXPECT_FALSE(IsLoaded(trusted + "/libPostwick.so"));
  WriteState("{}");
  // Now the client points to Notes, so the 1 below has to come from the connector, which reports
  // MAPI by default.
  SetMailClient("Lotus Notes");
  EXPECT_EQ(MakeIn(both).getDefaultPostwickType(), 1);

  // One that is not compatible is left for the next step.
  WriteState("{\"interface\": [4, 0]}");
  EXPECT_EQ(MakeIn(both).getDefaultPostwickType(), 3);
  // The version text ends with a blank, or " (debug)" in a debug build.
  bool incompatible = false;
  // Only the start of the line is compared, since its end differs between builds; rfind with
  // position 0 matches at the beginning or not at all.
  for (const LogCapture::Line& line : log.Lines())
    incompatible |= line.text.rfind("Postwick not compatable. Requested Interface: 5 6. FileVersionFound: 5.6.0.1 ", 0) == 0;
  EXPECT_TRUE(incompatible);
}

TEST_F(DefaultKindTest, AConnectorOutsideTheTrustedFoldersIsNotLoaded) {
  const std::string both = BothFolder();
  const std::string untrusted = home + "/desktop-untrusted";
  ConfigureDesktopConnector(untrusted, MapiLibrary());
  SetMailClient("Lotus Notes");
  // The MAPI connector would have answered 1 and the mail client gives 3, so 3 shows that the
  // connector was skipped and not asked. Its folder was never passed to TrustLibraryFolder.
  EXPECT_EQ(MakeIn(both).getDefaultPostwickType(), 3);
  EXPECT_TRUE(Logged("Postwick not loaded from outside the program folder: " + untrusted + "/libPostwick.so", 10));
  EXPECT_EQ(Calls("Create"), 0);
}

TEST_F(DefaultKindTest, TheMailClientAndTheNotesClient) {
  const std::string both = BothFolder();
  SetMailClient("Microsoft Outlook");
  EXPECT_EQ(MakeIn(both).getDefaultPostwickType(), 1);
  EXPECT_TRUE(Logged("Current mail client: Microsoft Outlook"));

  SetMailClient("Other Mail");
  EXPECT_EQ(MakeIn(both).getDefaultPostwickType(), 1);
  EXPECT_TRUE(Logged("Defaulting to MAPI"));

  // The unknown client stays set, so the only change is the Notes client's file. Finding it comes
  // before the MAPI default and turns 1 into 3.
  InstallNotesClient();
  EXPECT_EQ(MakeIn(both).getDefaultPostwickType(), 3);
  EXPECT_TRUE(Logged("Found notes Path: " + home + "/notes-client/"));
}

// ---- sessions -----------------------------------------------------------------

TEST_F(MailConnectorTest, LogOnAndOffPerThread) {
  Loader& loader = MakeIn(POSTWICK_FAKE_MAPI_DIR);
  EXPECT_EQ(loader.LogonMailSession(nullptr, 0), 2);

  WriteState("{\"fail\": [\"Connector.InitializeThread\"]}");
  ASSERT_EQ(loader.SetMailConnectorKind(1), 0);
  EXPECT_EQ(loader.LogonMailSession(nullptr, 0), 1);
  EXPECT_TRUE(Logged("GetPostwickProperties: InitializeThread failed."));
  // Unloads the connector so that the next SetMailConnectorKind makes a new one with the newly
  // written state.
  loader.SetMailConnectorKind(0);

  // Reason 4 of the connector has an answer of its own, 11, while 7 becomes the general 2. In both
  // cases the thread was set up before the log-on failed, so it must be taken down exactly once.
  for (auto [reason, expected] : {std::pair{4, 11}, std::pair{7, 2}}) {
    WriteState("{\"logonResult\": " + std::to_string(reason) + "}");
    ClearJournal();
    ASSERT_EQ(loader.SetMailConnectorKind(1), 0);
    EXPECT_EQ(loader.LogonMailSession(nullptr, 0), expected);
    EXPECT_TRUE(Logged("GetPostwickProperties: Login failed. Reason: " + std::to_string(reason)));
    EXPECT_EQ(Calls("Connector.UninitializeThread"), 1);
    EXPECT_EQ(loader.GetMailSessionThread(), 0u);
    loader.SetMailConnectorKind(0);
  }

  WriteState("{}");
  ClearJournal();
  ASSERT_EQ(loader.SetMailConnectorKind(1), 0);
  EXPECT_EQ(loader.LogonMailSession("profile", 0), 0);
  EXPECT_EQ(loader.GetMailSessionThread(), win::GetCurrentThreadId());
  // A second log-on finds the session of this thread and answers 0 without calling the connector,
  // so the journal still shows one "Connector.Logon".
  EXPECT_EQ(loader.LogonMailSession("profile", 0), 0);
  EXPECT_EQ(Calls("Connector.Logon"), 1);
  EXPECT_NE(Journal().back().find("\"profile\":\"profile\""), std::string::npos);

  loader.LogoffMailSession();
  EXPECT_EQ(Calls("Connector.Logoff"), 1);
  EXPECT_EQ(Calls("Connector.UninitializeThread"), 1);
  EXPECT_EQ(loader.GetMailSessionThread(), 0u);
  // Without a session a log-off does nothing; the count stays at 1.
  loader.LogoffMailSession();
  EXPECT_EQ(Calls("Connector.Logoff"), 1);

  // The second argument is the thread the session is recorded for, and 0 stands for the calling
  // thread, as above.
  EXPECT_EQ(loader.LogonMailSession(nullptr, 1234), 0);
  EXPECT_EQ(loader.GetMailSessionThread(), 1234u);
}

// Holds every started thread until the test opens the gate.
struct ThreadGate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  // Opens for good: threads that arrive later pass at once.
  void Open() {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    opened.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> hold(lock);
    // The condition covers wake-ups without a cause and a gate opened before the thread got here.
    opened.wait(hold, [this] { return open; });
  }
};

TEST_F(MailConnectorTest, AsynchronousLogOnRunsAsOperationFour) {
  auto gate = std::make_shared<ThreadGate>();
  LoaderEnvironment environment = rig.Environment();
  // Starts a real thread but holds the body at the gate, so the busy checks below don't depend on
  // timing. The gate is shared because the thread keeps using it beyond this function.
  environment.startThread = [gate](std::function<void()> body, std::thread& thread) {
    thread = std::thread([gate, body = std::move(body)] {
      gate->Pass();
      body();
    });
    return true;
  };
  Loader& loader = MakeIn(POSTWICK_FAKE_MAPI_DIR, Loader::Arguments(), std::move(environment));
  SyncEvent done(true, true);
  int result = -1;
  EXPECT_FALSE(loader.LogonMailSessionAsync(nullptr, &done, &result));  // no connector
  ASSERT_EQ(loader.SetMailConnectorKind(1), 0);

  ASSERT_TRUE(loader.LogonMailSessionAsync("p", &done, &result));
  // The event must not be signalled while the log-on is held; otherwise the wait further down
  // could end before the result is written.
  EXPECT_FALSE(done.IsSignalled());
  EXPECT_EQ(loader.GetCurrentOperation(), lop_loadpkgs);
  // Cleared so that only the second call's waiting is seen: it waits once, 250, for the running
  // operation and then gives up.
  rig.clock.Clear();
  EXPECT_FALSE(loader.LogonMailSessionAsync("p", &done, &result));
  EXPECT_EQ(rig.clock.Waits(), (std::vector<uint32_t>{250}));
  EXPECT_EQ(loader.ConnectDevice(), Loader::kLaunchBusy);

  // Must stay below the busy checks, which need the first log-on still in progress.
  gate->Open();
  ASSERT_EQ(done.Wait(60000), 1);
  EXPECT_EQ(result, 0);
  // The event tells that the result is there, not that the operation has ended, so the end is
  // awaited separately.
  ASSERT_TRUE(WaitForEnd(loader));
  // The session belongs to the thread that asked for it, although the log-on ran on another one.
  EXPECT_EQ(loader.GetMailSessionThread(), win::GetCurrentThreadId());
  const std::vector<std::string> journal = Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_NE(journal.back().find("\"call\":\"Connector.Logon\""), std::string::npos);
  // The number is compared with the character after it, since thread 12 would otherwise be found
  // in 123. The last check makes sure a thread number is there at all; without it, the two
  // negative ones could pass for nothing.
  const std::string caller = "\"thread\":" + std::to_string(win::GetCurrentThreadId());
  EXPECT_EQ(journal.back().find(caller + ","), std::string::npos);
  EXPECT_EQ(journal.back().find(caller + "}"), std::string::npos);
  EXPECT_NE(journal.back().find("\"thread\":"), std::string::npos);
}

TEST_F(MailConnectorTest, AsynchronousLogOnRefusedOrThrowing) {
  Loader& loader = MakeIn(POSTWICK_FAKE_MAPI_DIR);
  // A connector that doesn't support a worker thread makes the call fail at once, before any
  // thread is started.
  WriteState("{\"workerThread\": false}");
  ASSERT_EQ(loader.SetMailConnectorKind(1), 0);
  SyncEvent done(true, false);
  int result = -1;
  EXPECT_FALSE(loader.LogonMailSessionAsync(nullptr, &done, &result));
  EXPECT_EQ(*rig.threadStarts, 0);

  // The exception must not leave the worker: the event is still signalled, the result is the
  // general failure 2 and no session is recorded.
  ASSERT_TRUE(SetLiveState(MapiLibrary(), "{\"throw\": \"Connector.Logon\"}"));
  ASSERT_TRUE(loader.LogonMailSessionAsync(nullptr, &done, &result));
  ASSERT_EQ(done.Wait(60000), 1);
  ASSERT_TRUE(WaitForEnd(loader));
  EXPECT_TRUE(Logged("Catastrophic error while logging on Postwick"));
  EXPECT_EQ(result, 2);
  EXPECT_EQ(loader.GetMailSessionThread(), 0u);

  // The engine goes on.
  ASSERT_TRUE(SetLiveState(MapiLibrary(), "{}"));
  // Set back so that the 0 below has to come from this log-on.
  result = -1;
  ASSERT_TRUE(loader.LogonMailSessionAsync(nullptr, &done, &result));
  ASSERT_EQ(done.Wait(60000), 1);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(WaitForEnd(loader));
}

// ---- properties -----------------------------------------------------------------

TEST_F(MailConnectorTest, PropertiesOfTheMailbox) {
  // Each case pairs a connector state with the answer and the log line of the check it stops at.
  // The last one holds a complete configuration and fails only when the PINs are compared.
  struct Case {
    std::string state;
    int result;
    const char* line;
  } cases[] = {
      {"\"directives\": {\"4\": true, \"5\": false}", 7,
       "GetPostwickProperties: Service book injection disabled by Mail Server."},
      {"\"fail\": [\"Connector.GetDirectives\"]", 3, "GetPostwickProperties: GetDirectives failed."},
      {"\"fail\": [\"Directives.Load\"]", 10, "GetPostwickProperties: Load Directives failed."},
      {"\"fail\": [\"Connector.GetConfiguration\"]", 3, "GetPostwickProperties: GetConfiguration failed."},
      {"\"fail\": [\"Configuration.Load\"]", 10, "GetPostwickProperties: Load Configuration failed."},
      {"\"configuration\": {\"serviceUid\": \"S1\", \"encryptionKind\": 2, \"keys\": {\"2\": {\"current\": "
       "{\"name\": \"A+B+1\", \"data\": \"" +
           kKey16 + "\"}}}, \"device\": {\"pin\": 1}}",
       8, "GetPostwickProperties: No valid encryption keys."},
      {GoodConfiguration(", \"serviceUid\": \"\""), 3, "GetPostwickProperties: No valid service found."},
      {GoodConfiguration(", \"device\": null"), 3, "GetPostwickProperties: No valid device found."},
      {GoodConfiguration(", \"device\": {\"pin\": 0}"), 3, "GetPostwickProperties: No valid device found. PIN=0."},
      {GoodConfiguration(), 9, "GetPostwickProperties: PIN mismatch. Connected: 2A3B4C5D Postwick: 2A3B4C5E."},
  };
  MailTestLoader& loader = MakeIn(POSTWICK_FAKE_MAPI_DIR);
  EXPECT_EQ(loader.GetPostwickProperties(), 2);
  // One less than the PIN in GoodConfiguration, so a mailbox that passes all the other checks
  // still ends in the mismatch, answer 9.
  ASSERT_TRUE(loader.Config().SetParameter(DeviceConfig::kPIN, 0x2A3B4C5D));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteState("{" + c.state + "}");
    // A new connector for each case, as it takes the state when it is made. Whatever check fails,
    // the session opened for it must be closed again exactly once.
    ASSERT_EQ(loader.SetMailConnectorKind(1), 0);
    ClearJournal();
    EXPECT_EQ(loader.GetPostwickProperties(), c.result);
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(Calls("Connector.Logoff"), 1);
    EXPECT_EQ(Calls("Connector.UninitializeThread"), 1);
    loader.SetMailConnectorKind(0);
  }
  EXPECT_FALSE(loader.IsServiceBookInjectionAllowed());

  // With equal PINs the same configuration succeeds, and the session stays open for later use,
  // hence no log-off.
  ASSERT_TRUE(loader.Config().SetParameter(DeviceConfig::kPIN, 0x2A3B4C5E));
  WriteState("{" + GoodConfiguration() + "}");
  ASSERT_EQ(loader.SetMailConnectorKind(1), 0);
  ClearJournal();
  EXPECT_EQ(loader.GetPostwickProperties(), 0);
  EXPECT_EQ(loader.GetMailServiceUID(), "S1");
  EXPECT_EQ(loader.GetMailServerPin(), 0x2A3B4C5Eu);
  EXPECT_EQ(Calls("Connector.Logoff"), 0);

  // Log-on failures of its own.
  loader.SetMailConnectorKind(0);
  WriteState("{\"logonResult\": 3}");
  ASSERT_EQ(loader.SetMailConnectorKind(1), 0);
  EXPECT_EQ(loader.GetPostwickProperties(), 2);
  EXPECT_TRUE(Logged("GetPostwickProperties: Login failed."));
}

TEST_F(MailConnectorTest, PropertiesWithAutomaticKeysReadNoKey) {
  Loader::Arguments arguments;
  arguments.autoKeyGen = true;
  Loader& loader = MakeIn(POSTWICK_FAKE_MAPI_DIR, arguments);
  // An empty service uid and no device would fail with 3 in the test above. With automatic keys
  // this passes, and neither the key nor its kind is asked for.
  WriteState("{\"configuration\": {\"serviceUid\": \"\"}}");
  ASSERT_EQ(loader.SetMailConnectorKind(1), 0);
  EXPECT_EQ(loader.GetPostwickProperties(), 0);
  EXPECT_EQ(Calls("Configuration.GetKey"), 0);
  EXPECT_EQ(Calls("Configuration.GetEncryptionKind"), 0);
}

TEST_F(MailConnectorTest, TheDefaultSession) {
  MailTestLoader& loader = MakeIn(POSTWICK_FAKE_MAPI_DIR);
  // The configuration is complete, so the interactive log-on is the only reason to fail. After
  // each failure the connector must be gone again, which is also what lets the next written state
  // take effect.
  WriteState("{\"interactive\": true, " + GoodConfiguration() + "}");
  EXPECT_FALSE(loader.initializeDefaultPostwickSession());
  EXPECT_TRUE(Logged("Interactive mail server login required."));
  EXPECT_EQ(loader.GetMailConnector(), nullptr);
  EXPECT_FALSE(IsLoaded(MapiLibrary()));

  WriteState("{\"logonResult\": 7}");
  EXPECT_FALSE(loader.initializeDefaultPostwickSession());
  EXPECT_TRUE(Logged("Mail server login failed."));

  ClearJournal();
  WriteState("{\"fail\": [\"Directives.Load\"]}");
  EXPECT_FALSE(loader.initializeDefaultPostwickSession());
  EXPECT_TRUE(Logged("Failed to retrieve mail server properties."));
  EXPECT_EQ(loader.GetMailConnector(), nullptr);
  EXPECT_GE(Calls("Connector.Logoff"), 1);

  // The mailbox is good, but the device may not be provisioned from it.
  loader.SetMailProvisioningPossible(false);
  WriteState("{" + GoodConfiguration() + "}");
  EXPECT_FALSE(loader.initializeDefaultPostwickSession());
  EXPECT_TRUE(Logged("Mail server not supported by device", 20));
  EXPECT_FALSE(loader.IsMailProvisioningEnabled());
  EXPECT_EQ(loader.GetMailConnector(), nullptr);
  loader.SetMailProvisioningPossible(true);

  EXPECT_TRUE(loader.initializeDefaultPostwickSession());
  EXPECT_TRUE(Logged("Enabling mail server provisioning with default profile.", 20));
  EXPECT_TRUE(loader.IsMailProvisioningEnabled());
  EXPECT_TRUE(loader.IsMailDefaultProfile());
  EXPECT_NE(loader.GetMailConnector(), nullptr);
  EXPECT_NE(loader.GetMailSessionThread(), 0u);

  // MakeIn destroys the engine behind `loader`, so this check stays last. No library means kind 0,
  // which the log calls unknown.
  EXPECT_FALSE(MakeIn(Folder("empty", {})).initializeDefaultPostwickSession());
  EXPECT_TRUE(Logged("Unknown server type: 0."));
}

// ---- texts --------------------------------------------------------------------

TEST_F(MailConnectorTest, ErrorTextsAndNetworkTypes) {
  ASSERT_TRUE(RegisterProgramStrings());
  MailTestLoader& loader = MakeIn(POSTWICK_FAKE_MAPI_DIR);
  auto text = [&](int error) {
    // The text for 0 is expected to be empty and may come back as a null pointer, which the next
    // line turns into an empty string.
    qor::QORString made = loader.GetMailErrorText(error);
    return std::string(made.Utf8Text() ? made.Utf8Text() : "");
  };
  // Wrapped by the foundation's function, which breaks a line once its
  // letters (blanks not counted) reach 75.
  auto wrapped = [](const std::string& plain) { return WrapText(plain.c_str(), 75); };
  EXPECT_EQ(text(0), "");
  const std::string insufficient =
      "The selected email message account does not contain sufficient information to provision the device. "
      "Verify that the correct account is selected and that your system administrator has enabled the account "
      "for Driftwhale use.";
  EXPECT_EQ(text(3), wrapped(insufficient));
  EXPECT_EQ(text(8), text(3));
  EXPECT_NE(text(3).find('\n'), std::string::npos);
  EXPECT_EQ(text(12), "Unknown error");
  EXPECT_EQ(text(-1), "Unknown error");
  EXPECT_EQ(text(6), wrapped("The selected messaging server is not compatible with this version of the Sorvane. "
                             "Contact your system administrator."));
  EXPECT_EQ(text(10).rfind("An error occurred while retrieving provisioning information", 0), 0u);
  for (int error = 1; error <= 10; ++error) EXPECT_NE(text(error), "") << error;

  ASSERT_TRUE(loader.Config().SetParameter(DeviceConfig::kPIN, 0x2A3B4C5D));
  WriteState("{" + GoodConfiguration() + "}");
  ASSERT_EQ(loader.SetMailConnectorKind(1), 0);
  // The text for 9 names both PINs, so the engine must first have met the mismatch; that is why
  // this check comes after a real read of the properties.
  EXPECT_EQ(loader.GetPostwickProperties(), 9);
  EXPECT_EQ(text(9), wrapped("The selected account is currently configured to use the device with the PIN: 2A3B4C5E. "
                             "The PIN of the connected device is 2A3B4C5D. The Sorvane can only provision the device "
                             "that is currently configured on the messaging server. Verify that the correct email "
                             "message account is selected."));

  // The index is the device's network type: types 0 to 7 map to the next higher number, and 8,
  // beyond that range, falls back to 1.
  const int expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 1};
  for (int type = 0; type <= 8; ++type) EXPECT_EQ(Loader::MapDeviceNetworkType(type), expected[type]) << type;
}

}  // namespace
