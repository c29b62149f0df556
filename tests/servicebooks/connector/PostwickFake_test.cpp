// The test connector behaves as its header documents: other tests rely on
// its thread rule, failures and journal.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/module/Library.h"
#include "foundation/system/DesktopComponents.h"
#include "servicebooks/support/PostwickFakeLoader.h"

namespace {

using servicebooks_test::PostwickFakeLoader;

// The id is the kernel's thread id from the gettid system call, put in the form the journal uses
// for a JSON member, so a plain text search can find it.
std::string ThreadText() { return "\"thread\":" + std::to_string(syscall(SYS_gettid)); }

// Walks one connector through the whole life of a thread's session: calls refused before
// InitializeThread, values read back from the JSON state, and the same object refusing again on
// another thread and after UninitializeThread.
TEST(PostwickFakeTest, ThreadRuleAndStateValues) {
  PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll",
                          R"({"configuration": {"serviceUid": "S1", "device": {"pin": 42},
                              "keys": {"1": {"current": {"type": 1, "name": "A+B+1", "data": "000102"}}},
                              "mailStore": {"v": "0A0B"}, "routers": [{"host": "r1", "port": null}]}})");
  PostwickConnector* connector = fake.connector();
  ASSERT_NE(connector, nullptr);
  // The connector's own properties need no session.
  EXPECT_EQ(connector->GetKind(), 1);
  EXPECT_TRUE(connector->SupportsInterface(5, 6));
  EXPECT_FALSE(connector->SupportsInterface(5, 7));
  // A session's calls fail before the thread is initialised.
  EXPECT_NE(connector->Logon(nullptr, 0), 0);
  // Starts as null and stays unused until the second GetConfiguration call, because this first one
  // is expected to fail.
  PostwickConfiguration* configuration = nullptr;
  EXPECT_NE(connector->GetConfiguration(&configuration), 0);

  ASSERT_EQ(connector->InitializeThread(), 0);
  EXPECT_EQ(connector->Logon("profile", 0), 0);
  ASSERT_EQ(connector->GetConfiguration(&configuration), 0);
  ASSERT_NE(configuration, nullptr);
  EXPECT_STREQ(configuration->GetMailServiceUID(), "S1");
  // The state has no source name, and a missing text reads as null rather than as an empty string.
  EXPECT_EQ(configuration->GetSourceName(), nullptr);
  uint32_t pin = 0;
  ASSERT_TRUE(configuration->GetDevice()->GetPin(&pin));
  EXPECT_EQ(pin, 42u);
  PostwickKey* key = configuration->GetKey(1, POSTWICK_KEY_CURRENT);
  ASSERT_NE(key, nullptr);
  // Binary values stand in the state as hex pairs, so "000102" is three bytes; likewise the mail
  // store's "0A0B" has size 2 and ends in 0x0B.
  EXPECT_EQ(key->GetLength(), 3u);
  EXPECT_STREQ(key->GetName(), "A+B+1");
  // The state gives key 1 only a "current" entry, so asking for the pending one yields null.
  EXPECT_EQ(configuration->GetKey(1, POSTWICK_KEY_PENDING), nullptr);
  EXPECT_EQ(configuration->GetMailStoreValueSize("v"), 2u);
  uint8_t value[2] = {};
  ASSERT_TRUE(configuration->GetMailStoreValue("v", value, 2));
  EXPECT_EQ(value[1], 0x0B);
  const char* text = nullptr;
  EXPECT_TRUE(configuration->GetRouterHost(0, &text));
  // Router r1 has a host but a null port, which is reported by a false return while the host of
  // the same router still reads.
  EXPECT_FALSE(configuration->GetRouterPort(0, &text));
  // No mail limit is set in the state, so this is the value the fake falls back to.
  EXPECT_EQ(configuration->GetMailLimit(0), 61440u);

  // Another thread has no session.
  bool otherThreadFailed = false;
  // The session belongs to the thread, not to the configuration object: the same pointer that just
  // gave "S1" gives null here. The join comes before the flag is read, so the two threads never
  // touch it at once.
  std::thread([&] { otherThreadFailed = configuration->GetMailServiceUID() == nullptr; }).join();
  EXPECT_TRUE(otherThreadFailed);

  EXPECT_EQ(connector->UninitializeThread(), 0);
  // The pointer can still be called once the session has ended; it answers null as it did on the
  // other thread.
  EXPECT_EQ(configuration->GetMailServiceUID(), nullptr);
  const std::string journal = fake.Journal();
  EXPECT_NE(journal.find(R"("call":"Connector.Logon")"), std::string::npos);
  EXPECT_NE(journal.find(R"("profile":"profile")"), std::string::npos);
  EXPECT_NE(journal.find(ThreadText()), std::string::npos);
}

// Shows how the state steers failures by call name: "fail" makes a call return an error, "throw"
// makes it raise an exception, and "logonResult" sets the exact code.
TEST(PostwickFakeTest, FailuresThrowsAndSetState) {
  PostwickFakeLoader fake(POSTWICK_FAKE_NOTES_DIR, "PostwickNotes.dll",
                          R"({"fail": ["Directives.Load"], "throw": "Connector.Logoff", "logonResult": 4,
                              "directives": {"4": true, "5": false}})");
  PostwickConnector* connector = fake.connector();
  ASSERT_NE(connector, nullptr);
  EXPECT_EQ(connector->GetKind(), 3);
  ASSERT_EQ(connector->InitializeThread(), 0);
  EXPECT_EQ(connector->Logon(nullptr, 0), 4);
  PostwickDirectives* directives = nullptr;
  ASSERT_EQ(connector->GetDirectives(&directives), 0);
  EXPECT_NE(directives->Load(), 0);
  // Load was made to fail, yet the directives still answer from the state: 4 is true and 5 is
  // false.
  EXPECT_TRUE(directives->GetDirective(4));
  EXPECT_FALSE(directives->GetDirective(5));
  EXPECT_THROW(connector->Logoff(), std::runtime_error);

  // The new state replaces the old one whole and reaches objects already handed out. It has no
  // "fail" list, so Load on the same directives pointer now succeeds, and its kind 1 takes the
  // place of the 3 seen above.
  ASSERT_TRUE(fake.SetState(R"({"kind": 1, "interface": [4, 0]})"));
  EXPECT_EQ(connector->GetKind(), 1);
  EXPECT_FALSE(connector->SupportsInterface(5, 6));
  EXPECT_EQ(directives->Load(), 0);
  EXPECT_FALSE(fake.SetState("{not json"));
  connector->UninitializeThread();
}

TEST(PostwickFakeTest, SaveRecordsKeysDeviceAndCapabilities) {
  PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll", R"({"configuration": {"device": {}}})");
  PostwickConnector* connector = fake.connector();
  ASSERT_EQ(connector->InitializeThread(), 0);
  PostwickConfiguration* configuration = nullptr;
  ASSERT_EQ(connector->GetConfiguration(&configuration), 0);
  const uint8_t bytes[2] = {0xAB, 0xCD};
  // The key is stored as pending first, since promotion moves the pending key into the current
  // place. The saved snapshot therefore shows it under "current" with type 2 and leaves "pending"
  // null.
  ASSERT_EQ(configuration->SetKey(2, POSTWICK_KEY_PENDING, "x+y+1", bytes, 2), 0);
  ASSERT_EQ(configuration->PromotePendingKey(2), 0);
  ASSERT_EQ(configuration->GetDevice()->SetPin(0x2A), 0);
  // Only the first of the two bytes is passed, so the snapshot must hold "AB" and not "ABCD".
  ASSERT_EQ(configuration->SetCapabilityData(bytes, 1), 0);
  ASSERT_EQ(configuration->Save(), 0);
  connector->UninitializeThread();
  const std::string journal = fake.Journal();
  const size_t save = journal.find(R"("call":"Configuration.Save")");
  ASSERT_NE(save, std::string::npos);
  // Keys come sorted, so the snapshot follows the call's name.
  const std::string entry = journal.substr(save);
  EXPECT_NE(entry.find(R"("capabilityData":"AB")"), std::string::npos) << entry;
  EXPECT_NE(entry.find(R"("current":{"data":"ABCD","name":"x+y+1","type":2})"), std::string::npos) << entry;
  EXPECT_NE(entry.find(R"("pending":null)"), std::string::npos) << entry;
  EXPECT_NE(entry.find(R"("pin":42)"), std::string::npos) << entry;
}

TEST(PostwickFakeTest, BrokenStateGivesNoConnectorAndTheJournalFileOutlivesTheLibrary) {
  const std::string journalPath = std::string(getenv("LOADER_HOME")) + "/fake-journal.jsonl";
  // The variable is set before the loaders are made so that their calls go to this file, which can
  // still be read when the libraries are gone.
  setenv("POSTWICK_FAKE_JOURNAL", journalPath.c_str(), 1);
  {
    PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll", "{broken");
    EXPECT_EQ(fake.connector(), nullptr);
  }
  {
    PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll", R"({"fail": ["Create"]})");
    EXPECT_EQ(fake.connector(), nullptr);
  }
  {
    PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll", "{}");
    EXPECT_NE(fake.connector(), nullptr);
  }
  // The environment belongs to the whole process, so the variable is taken away before other tests
  // load the fake.
  unsetenv("POSTWICK_FAKE_JOURNAL");
  const std::string library = std::string(POSTWICK_FAKE_MAPI_DIR) + "/libPostwickMAPI.so";
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so null proves
  // that it was unloaded. This holds only after the blocks above have destroyed their loaders.
  EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  std::ifstream in(journalPath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"("call":"Connector.Destroy")"), std::string::npos);
  // In the raw string the two backslashes are literal: they are the JSON escape of a single one in
  // the path.
  EXPECT_NE(text.find(R"("registryBasePath":"Software\\Orvanta\\Driftwhale")"), std::string::npos);
  std::remove(journalPath.c_str());
}

// Covers a library that yields no connector and one whose file name differs in letter case, then
// tells the two connector kinds apart by library path.
TEST(PostwickFakeTest, VariantsAndVersionNotes) {
  {
    PostwickFakeLoader noCreate(POSTWICK_FAKE_NO_CREATE_DIR, "PostwickMAPI.dll", "{}");
    EXPECT_EQ(noCreate.connector(), nullptr);
  }
  PostwickFakeLoader lower(POSTWICK_FAKE_MAPI_LOWER_DIR, "PostwickMapi.dll", "{}");
  EXPECT_NE(lower.connector(), nullptr);
  // The loader takes the ".dll" name, while the file on disk has a "lib" prefix and an ".so"
  // ending, so the paths are put together by hand here.
  const std::string notes = std::string(POSTWICK_FAKE_NOTES_DIR) + "/libPostwickNotes.so";
  const std::string mapi = std::string(POSTWICK_FAKE_MAPI_DIR) + "/libPostwickMAPI.so";
  EXPECT_TRUE(IsNotesConnectorLibrary(notes.c_str()));
  EXPECT_FALSE(IsNotesConnectorLibrary(mapi.c_str()));
}

}  // namespace
