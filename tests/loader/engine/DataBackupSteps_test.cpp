// The data backup step of a load, the backup operation and the data
// restoral, on a simulated handheld with the data set: connection
// questions, the kept file, the partial-backup question and the texts and
// codes of a restore.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "backup/support/CuttingConnection.h"
#include "backup/support/FailingConnection.h"
#include "loader/support/DataStepsFixture.h"
#include "platform/window/MessageBox.h"

namespace {

using backup_test::CuttingConnection;
using backup_test::FailingConnection;

// Returns at most n bytes from the start of the file. The string is cut to the count really read,
// so a short file gives fewer bytes and one that cannot be opened gives an empty string.
std::string Head(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

class DataBackupStepsTest : public DataStepsFixture {
 protected:
  void SetUp() override {
    DataStepsFixture::SetUp();
    MakeDevice(0x0405);
  }
  // Gives an empty list when the engine holds no backup, so callers need no check of their own
  // first.
  std::vector<std::string> HeldNames() {
    std::vector<std::string> names;
    if (!engine->Held()) return names;
    for (DatabasesIterator it = engine->Held()->begin(), end = engine->Held()->end(); it != end; ++it)
      names.push_back((*it)->get_name());
    return names;
  }
};

// Each case scripts the results of the connection switches and the user's answers. One failure 8
// that is aborted gives 4002. A failure that is retried and then aborted gives 4001 with one retry
// counted. Result 3 is a cancel, and confirming it with yes gives 6. Whatever the path, exactly
// one failure is recorded and nothing is held.
TEST_F(DataBackupStepsTest, ConnectionFailuresOfTheLoadBackup) {
  struct Case {
    std::deque<int> switches;
    std::vector<int> answers;
    int code;  // recorded
    int retries;
  } cases[] = {
      {{8}, {win::IDABORT}, 4002, 0},
      {{8, 8}, {win::IDRETRY, win::IDABORT}, 4001, 1},
      {{3}, {win::IDYES}, 6, 0},
  };
  for (const Case& c : cases) {
    StepEngine& e = MakeEngine(Loader::kNotConnected);
    calls->answers = c.switches;
    sink.ScriptMessageBoxAnswers(c.answers);
    OperationResult result;
    EXPECT_EQ(steps->PerformDataBackup(e, result), c.code);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures.front().code, c.code);
    EXPECT_EQ(result.retries, c.retries);
    EXPECT_FALSE(e.Held());
  }
  EXPECT_TRUE(Logged("User response is 3 - (3:abort, 4:retry, 5:ignore)"));
  EXPECT_TRUE(Logged("The user has cancelled the operation; requesting confirmation from user"));
}

// Ignore turns the failed connection into success: the step returns 0 with no failure recorded,
// though no backup is held. A zero result therefore does not prove that a backup exists.
TEST_F(DataBackupStepsTest, IgnoringTheConnectionFailureLoadsWithoutBackup) {
  StepEngine& e = MakeEngine(Loader::kNotConnected);
  calls->answers = {8};
  sink.ScriptMessageBoxAnswers({win::IDIGNORE});
  OperationResult result;
  EXPECT_EQ(steps->PerformDataBackup(e, result), 0);
  EXPECT_TRUE(result.failures.empty());
  EXPECT_FALSE(e.Held());
  EXPECT_TRUE(Logged("Skip backup as guided by user"));
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Connection Prompt"), std::string::npos);
  // The style is the sum 2 + 16 + 256 = 274.
  EXPECT_NE(boxes[0].find("| 274"), std::string::npos);  // abort/retry/ignore, error icon, second button
}

TEST_F(DataBackupStepsTest, BackupIsHeldAndSavedToAPrivateFile) {
  StepEngine& e = MakeEngine();
  OperationResult result;
  ASSERT_EQ(steps->PerformDataBackup(e, result), 0);
  EXPECT_TRUE(result.failures.empty());
  const std::vector<std::string> names = HeldNames();
  EXPECT_FALSE(names.empty());
  for (const char* excluded : {"Messages", "Purged Messages"})
    EXPECT_EQ(std::count(names.begin(), names.end(), excluded), 0) << excluded;
  // The path can be null, and a std::string must not be built from a null pointer. An empty string
  // stands in, and the next assertion then ends the test.
  const std::string file = e.GetSecondaryLogFile() ? e.GetSecondaryLogFile() : "";
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(steps->last_backup_file(), file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // 38 is the length of the header line with its newline, so the comparison covers the whole line
  // and no data after it.
  EXPECT_EQ(Head(file, 38), "Corvanthessilaine Backup/Restore File\n");
  EXPECT_TRUE(Logged("Retaining backup in \"" + file + "\""));
  EXPECT_EQ(RequestsOf(0x58), 1);  // secure data enabled for the backup
}

TEST_F(DataBackupStepsTest, BackupPassword) {
  // A front end without the password dialog.
  {
    StepEngine& e = MakeEngine();
    RecordingLoaderSink lowSink(1);
    e.SetSink(&lowSink);
    e.SetBackupWithPassword(true);
    OperationResult result;
    EXPECT_EQ(steps->PerformDataBackup(e, result), 4009);
    EXPECT_TRUE(Logged("Backup Encryption password dialog is not available."));
    // The same missing dialog has two codes: 4009 from the load's backup step and 2 from the
    // backup operation.
    EXPECT_EQ(e.doBackupConfig(), 2);
    // The engine outlives this block but lowSink does not, so it is detached before it goes out of
    // scope.
    e.SetSink(nullptr);
  }
  StepEngine& e = MakeEngine();
  e.SetBackupWithPassword(true);
  sink.ScriptPasswords({"backup secret"});
  OperationResult result;
  ASSERT_EQ(steps->PerformDataBackup(e, result), 0);
  EXPECT_TRUE(Contains(sink.Calls(), "PasswordRequiredByType 1"));
  // The encrypted file has a longer header than the plain one, 49 bytes against 38, so the first
  // line alone tells the two kinds apart.
  EXPECT_EQ(Head(e.GetSecondaryLogFile(), 49), "Corvanthessilaine Backup/Restore File Encryption\n");
  EXPECT_EQ(e.BackupPassword(), nullptr);  // cleared after the save
  EXPECT_STREQ(e.DevicePassword(), "");    // the device password is not the backup's
}

// The first attempt loses its channel midway and the user chooses retry. The second fails too,
// which ends the step with 4004. Two failed attempts leave a single failure entry and a retry
// count of 1.
TEST_F(DataBackupStepsTest, ChannelFailureAsksToRetryAndCountsTheRetry) {
  StepEngine& e = MakeEngine(Loader::kNotConnected);
  AddFault("QORDESKTOPCHANNEL close-after 6");
  sink.ScriptMessageBoxAnswers({win::IDRETRY, win::IDCANCEL});
  OperationResult result;
  EXPECT_EQ(steps->PerformDataBackup(e, result), 4004);
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.retries, 1);
  // The second attempt finds no channel at all: no further question.
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // A match of rfind at position 0 means the text starts with the given part, so the rest of the
  // message is left open.
  EXPECT_EQ(boxes[0].rfind("MessageBox Error | The Sorvane could not connect", 0), 0u) << boxes[0];
  // What the broken attempt had already read is dropped, so a half-read backup cannot be held.
  EXPECT_TRUE(Logged("Discarding invalidated backup data"));
  EXPECT_FALSE(e.Held());
  // The retry went back to state 0 first.
  EXPECT_NE(std::find(calls->switches.begin(), calls->switches.end(), std::make_pair(0, 15000u)),
            calls->switches.end());
}

TEST_F(DataBackupStepsTest, PartialBackupQuestion) {
  // The wrapper passes the real connection through but cuts the records picked by the predicate,
  // here the uid 0x6001. That is the one entry the question below reports as 0 of 1 retrieved.
  auto* cutting = new CuttingConnection(connection.get(), [](uint32_t uid) { return uid == 0x6001; });
  // Both engines of this test go through this one wrapper. The test's own reference is given up at
  // the very end, after the second backup.
  calls->channel = cutting;
  // Answered no: 4003 and nothing held.
  StepEngine& e = MakeEngine(Loader::kNotConnected);
  sink.ScriptMessageBoxAnswers({win::IDNO});
  OperationResult result;
  EXPECT_EQ(steps->PerformDataBackup(e, result), 4003);
  EXPECT_FALSE(e.Held());
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("MessageBox Device Backup | The loader was unable to fully back up the following device "
                           "databases:\n   [Driftwhale Services] 0 of 1 entries retrieved.\n\nIf you continue, you "
                           "need to reactivate your device wirelessly after updating your software.\n\nDo you wish "
                           "to continue with the loading process?",
                           0),
            0u)
      << boxes[0];
  // Answered yes: held and saved.
  StepEngine& again = MakeEngine(Loader::kNotConnected);
  sink.ScriptMessageBoxAnswers({win::IDYES});
  OperationResult kept;
  EXPECT_EQ(steps->PerformDataBackup(again, kept), 0);
  EXPECT_TRUE(again.Held());
  cutting->Release();
}

// Without a backup file the step still succeeds and holds the data. The path is null in the engine
// and empty in the steps, so callers must be ready for both.
TEST_F(DataBackupStepsTest, KeptInMemoryOnlyWithoutBackupFile) {
  StepEngine& e = MakeEngine();
  e.SetNoBackupFile(true);
  OperationResult result;
  ASSERT_EQ(steps->PerformDataBackup(e, result), 0);
  EXPECT_TRUE(e.Held());
  EXPECT_EQ(e.GetSecondaryLogFile(), nullptr);
  EXPECT_TRUE(Logged("No backup file option requested."));
  EXPECT_EQ(steps->last_backup_file(), "");
}

// --- Restoral ---

TEST_F(DataBackupStepsTest, RestoreAfterTheBackupDeletesTheFileForSkyrackAndResetsTheMarker) {
  // The file is deleted in a run with invoker 1 and an erase reason set, after a restore that
  // succeeded.
  StepEngine& e = MakeEngine();
  e.SetInvoker(1);
  e.SetDataEraseReasons(1);
  OperationResult result;
  ASSERT_EQ(steps->PerformDataBackup(e, result), 0);
  // The path is copied before the restore so that the file's absence can be checked afterwards.
  const std::string file = e.GetSecondaryLogFile();
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(steps->PerformDataRestoral(e, result), 0);
  EXPECT_TRUE(result.failures.empty());
  EXPECT_TRUE(Logged("Performing database restore"));
  // One write of the marker goes with a successful restore; the failing restores below expect
  // none.
  EXPECT_EQ(calls->restoredWrites, 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(e.Warnings(), "");
}

TEST_F(DataBackupStepsTest, RestoreThatFailsKeepsTheFileAndTheMarker) {
  StepEngine& e = MakeEngine();
  e.SetInvoker(1);
  e.SetDataEraseReasons(1);
  OperationResult result;
  ASSERT_EQ(steps->PerformDataBackup(e, result), 0);
  const std::string file = e.GetSecondaryLogFile();
  // The failing connection goes in after the backup, so the backup is complete and the failure
  // falls in the restore.
  auto* failing = new FailingConnection(connection.get(), "recv", 20, 0x80004005);
  e.Attach(failing);
  // The test drops its reference at once, so the engine has to keep its own for the restore to use
  // the connection.
  failing->Release();
  EXPECT_EQ(steps->PerformDataRestoral(e, result), 4203);
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures.front().code, 4203);
  EXPECT_EQ(calls->restoredWrites, 0);
  // After a failure this file is the user's remaining copy of the data, so it has to stay and the
  // warning has to name it.
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(e.Warnings().find(file), std::string::npos) << e.Warnings();
  // Each warning ends with two line breaks, four characters, so that further warnings can be
  // appended as separate paragraphs.
  EXPECT_EQ(e.Warnings().substr(e.Warnings().size() - 4), "\r\n\r\n");
}

TEST_F(DataBackupStepsTest, HeldBackupOffTheDesktopChannelIsAFailedRestore) {
  StepEngine& e = MakeEngine();
  e.SetInvocationMode(6);
  e.SetNoBackupFile(true);
  e.SetDataEraseReasons(1);
  OperationResult result;
  ASSERT_EQ(steps->PerformDataBackup(e, result), 0);
  ASSERT_TRUE(e.HasHeldBackup());
  // The backup was read over the desktop channel. Moving the engine to the Java VM afterwards
  // leaves a held backup that cannot be written back, which counts as a failed restore and not as
  // nothing to do.
  e.SetState(Loader::kJavaVm);
  EXPECT_EQ(steps->PerformDataRestoral(e, result), 4203);
  // With no file to point to, the text is fixed and can be compared whole.
  EXPECT_EQ(e.Warnings(),
            "Application data could not be restored to the device.  No backup data file has been persisted in "
            "accordance with administrator policy.\r\n\r\n");
  EXPECT_EQ(calls->restoredWrites, 0);
}

TEST_F(DataBackupStepsTest, StorageRestoreResults) {
  StepEngine& e = MakeEngine();
  OperationResult result;
  // Cancelled: the databases are left alone.
  e.Archive() = std::string(getenv("LOADER_HOME")) + "/store.cab";
  // The temporary stream closes at the end of the statement, so the archive is complete on disk
  // before the restore looks for it.
  std::ofstream(e.Archive()) << "cab";
  storage->restoreAnswer = 7;  // the user cancelled
  ASSERT_EQ(steps->PerformDataBackup(e, result), 0);
  // The storage answer 7 becomes result 6, and the database restore is not begun. The backup file
  // remains, and the warning names it.
  EXPECT_EQ(steps->PerformDataRestoral(e, result), 6);
  EXPECT_FALSE(Logged("Performing database restore"));
  EXPECT_NE(e.Warnings().find(e.GetSecondaryLogFile()), std::string::npos) << e.Warnings();

  // Failing without a backup file: the archive goes.
  StepEngine& policy = MakeEngine();
  policy.SetNoBackupFile(true);
  policy.Archive() = std::string(getenv("LOADER_HOME")) + "/store2.cab";
  std::ofstream(policy.Archive()) << "cab";
  // The restore empties the engine's archive path, so a copy is needed to check that the file
  // itself is gone.
  const std::string archive = policy.Archive();
  storage->restoreAnswer = 1;
  OperationResult second;
  // Unlike a cancel, storage answer 1 does not fail the restoral: it returns 0 and the loss shows
  // up as a warning.
  EXPECT_EQ(steps->PerformDataRestoral(policy, second), 0);
  EXPECT_EQ(policy.Archive(), "");
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_EQ(policy.Warnings().rfind("On-board memory data could not be restored to the device.", 0), 0u);
}

TEST_F(DataBackupStepsTest, NothingWhenBackupDoesNotApply) {
  StepEngine& e = MakeEngine();
  calls->applies = false;
  OperationResult result;
  EXPECT_EQ(steps->PerformDataRestoral(e, result), 0);
  // The missing log line shows that the step returned before starting, and did not merely find
  // nothing to restore.
  EXPECT_FALSE(Logged("Performing data restoral operations"));
}

// --- The backup operation ---

TEST_F(DataBackupStepsTest, BackupOperationKeepsStorageArchiveAndFile) {
  // The engine starts unconnected, so the operation has to make its own connections.
  StepEngine& e = MakeEngine(Loader::kNotConnected);
  e.SetBackupOtaApplicationsChoice(false);
  storage->during = [&] {};
  EXPECT_EQ(e.doBackupConfig(), 0);
  EXPECT_EQ(storage->calls, (std::vector<std::string>{"backup"}));
  EXPECT_FALSE(e.GetBackupFilePath().empty());
  ASSERT_NE(e.GetSecondaryLogFile(), nullptr);
  EXPECT_TRUE(e.Held());
  EXPECT_EQ(calls->externalData.front(), std::make_pair(e.GetConnectParams().pin, false));
  // The operation first goes back to state 0, whatever the engine was connected to before.
  EXPECT_EQ(calls->switches.front(), std::make_pair(0, 15000u));
}

TEST_F(DataBackupStepsTest, BackupOperationResults) {
  // Storage fatal: its code, no database backup.
  {
    StepEngine& e = MakeEngine(Loader::kNotConnected);
    // Storage answer 8 is logged as error 14 and ends the operation with 20. The databases are not
    // read after such an error.
    storage->backupAnswer = 8;  // disk full
    const int code = e.doBackupConfig();
    EXPECT_EQ(code, 20);
    EXPECT_TRUE(Logged("BackupInternalSdCard fatal error occured. Error: 14."));
    EXPECT_FALSE(e.Held());
  }
  // The storage fake is shared by the blocks, so its failure is cleared before the connection
  // cases.
  storage->backupAnswer = 0;
  // Connection cancelled and confirmed; failed and cancelled.
  {
    StepEngine& e = MakeEngine(Loader::kNotConnected);
    // The first switch succeeds and the second is cancelled. Answering no to the confirmation
    // tries again, the third switch is cancelled too, and yes then ends with 11. That is why three
    // switches need two answers.
    calls->answers = {0, 3, 3};
    sink.ScriptMessageBoxAnswers({win::IDNO, win::IDYES});
    EXPECT_EQ(e.doBackupConfig(), 11);
  }
  {
    StepEngine& e = MakeEngine(Loader::kNotConnected);
    // A connection that fails with 8, and is then cancelled by the user, ends with 10 and not with
    // the 11 of a confirmed cancel.
    calls->answers = {0, 8};
    sink.ScriptMessageBoxAnswers({win::IDCANCEL});
    EXPECT_EQ(e.doBackupConfig(), 10);
  }
}

// The application list is read through the Java VM, the last state switched to. When it fails and
// the user declines to go on, the operation ends with 2 and leaves no list path behind.
TEST_F(DataBackupStepsTest, OverTheAirListFailureAnsweredNo) {
  StepEngine& e = MakeEngine(Loader::kNotConnected);
  e.SetBackupOtaApplicationsChoice(true);
  sink.ScriptMessageBoxAnswers({win::IDNO});
  EXPECT_EQ(e.doBackupConfig(), 2);
  EXPECT_TRUE(Logged("Downloading cod files from device"));
  EXPECT_EQ(calls->switches.back().first, Loader::kJavaVm);
  EXPECT_EQ(e.GetOtaListPath(), "");
  EXPECT_TRUE(Contains(Boxes(), "MessageBox Application Retrieval | Some applications could not be retrieved"));
}

}  // namespace
