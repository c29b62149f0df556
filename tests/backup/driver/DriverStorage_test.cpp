// The driver around the on-board storage service: the mass-storage
// question, backup and restore results with their texts, and the answers
// it gives the service's callbacks.

#include <fstream>
#include <functional>

#include "backup/driver/DriverTestSupport.h"
#include "backup/support/ScriptedStorage.h"
#include "platform/window/MessageBox.h"

namespace backup_test {
namespace {

// One scripted storage serves the whole test. The driver gets it through the factory, so a test
// sets the service's answers on it, calls the driver, then reads back what the service saw and
// what the recording host was asked.
class DriverStorage : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    MakeDriver();
    storage = new ScriptedStorage;
    driver->set_storage_factory([this](internal_sd_backup_notify*, internal_sd_backup** out) {
      // Each hand-out carries a reference of its own, so a release by the driver leaves the
      // fixture's reference standing and the test can still read the storage afterwards.
      storage->AddRef();
      *out = storage;
      return 0;
    });
  }
  void TearDown() override {
    // This gives up the reference that came with new. The base TearDown destroys the driver after
    // that.
    storage->Release();
    DriverFixture::TearDown();
  }
  void MakeArchive() { std::ofstream(driver->archive_path()) << "cab"; }
  bool ArchiveExists() { return std::filesystem::exists(driver->archive_path()); }

  ScriptedStorage* storage = nullptr;
};

TEST_F(DriverStorage, TheMassStorageQuestionDecidesTheSwitch) {
  // The storage keeps reporting mass storage as unavailable for the rest of the test, which makes
  // the driver ask again in the last restore too.
  storage->pathAnswer = kStorageMassStorageUnavailable;
  struct Case {
    int button;
    int result;
    bool forced;
    // Yes and No both end with 0, but only Yes forces the switch. Cancel gives 6 and sets the
    // fatal flag.
    bool fatal;
  } cases[] = {{win::IDYES, 0, true, false}, {win::IDNO, 0, false, false}, {win::IDCANCEL, 6, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // Storage and host live through all cases, so calls and boxes are emptied here. Without that
    // the counts below would add up from case to case.
    storage->calls.clear();
    host.boxes.clear();
    host.boxAnswers = {c.button};
    std::string archive, warning;
    bool fatal = false;
    EXPECT_EQ(driver->backup_internal_sdcard(u"2A3B4C5D", &archive, &warning, &fatal), c.result);
    EXPECT_EQ(fatal, c.fatal);
    EXPECT_EQ(std::count(storage->calls.begin(), storage->calls.end(), "force_usbms"), c.forced ? 1 : 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "Sorvane Wizard");
    EXPECT_EQ(host.boxes[0].type, 0x23u);
    // rfind with position 0 can only match at the very start, so this is a prefix test and leaves
    // the rest of the text open.
    EXPECT_EQ(host.boxes[0].text.rfind("This application needs to use Mass Storage Mode", 0), 0u);
  }
  // The PIN goes in as text and reaches the service as the number its hex digits spell.
  EXPECT_EQ(storage->seenPin, 0x2A3B4C5Du);
  // A failed switch is a failure.
  storage->forceAnswer = 18;
  host.boxAnswers = {win::IDYES};
  std::string archive, warning;
  EXPECT_EQ(driver->restore_internal_sdcard(u"2A3B4C5D", driver->archive_path(), &warning), 2);
}

TEST_F(DriverStorage, BackupResultsKeepOrDeleteTheArchive) {
  struct Case {
    int answer;
    int result;
    bool fatal;
    bool kept;
    const char* warning;
  } cases[] = {
      {kStorageOk, 0, false, true, ""},
      {kStorageNoDrive, 0, false, true, ""},
      {kStorageNoSpace, 20, true, false, ""},
      {kStorageCancelled, 6, true, false, ""},
      {kStorageCabinetWrite, 2, false, false, "\n   [On-Board Device Memory] 0 of 1 entries retrieved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A fresh driver per case is needed because the no-drive case empties the driver's archive
    // path. The new driver has no factory yet, so it is set again.
    MakeDriver();
    driver->set_storage_factory([this](internal_sd_backup_notify*, internal_sd_backup** out) {
      storage->AddRef();
      *out = storage;
      return 0;
    });
    // The path is copied before the call, since afterwards the driver may answer with an empty one
    // and the file could no longer be checked.
    const std::string planned = driver->archive_path();
    // The file exists before the backup starts, so its absence afterwards can only mean that it
    // was deleted during the call.
    MakeArchive();
    storage->backupAnswer = c.answer;
    std::string archive = "untouched", warning;
    bool fatal = false;
    EXPECT_EQ(driver->backup_internal_sdcard(u"2A3B4C5D", &archive, &warning, &fatal), c.result);
    EXPECT_EQ(fatal, c.fatal);
    EXPECT_EQ(warning, c.warning);
    // No drive still counts as success: the file stays on disk although the driver no longer names
    // it. No space, cancel and a failed write remove it.
    EXPECT_EQ(std::filesystem::exists(planned), c.kept);
    EXPECT_EQ(storage->cabinetSeen, std::u16string(planned.begin(), planned.end()));
    if (c.answer == kStorageOk) {
      EXPECT_EQ(archive, planned);
    }
    if (c.answer == kStorageNoDrive) {
      EXPECT_EQ(driver->archive_path(), "");
    }
    // Kept files must not leak into the next case. Removing a path that is already gone is
    // harmless.
    std::filesystem::remove(planned);
  }
}

TEST_F(DriverStorage, RestoreResultsExplainWhereTheContentIs) {
  const std::string saved = "/backups/LoaderBackup-(2026-12-16).cab";
  // This sentence closes three kinds of failure. Lack of space puts a line of its own before it,
  // worded by whether the target is removable; cancel and a file that is no cabinet show it alone.
  // No drive has a separate text.
  const std::string notMoved =
      "The on-board device memory from the source device could not be transferred to the target device.  The "
      "device memory contents of the source device have been saved to: " + saved + ".";
  struct Case {
    int answer;
    bool removable;
    int result;
    std::string text;
  } cases[] = {
      {kStorageOk, false, 0, ""},
      {kStorageNoSpace, true, 2, "The media card on the target device does not have sufficient space.\n" + notMoved},
      {kStorageNoSpace, false, 2,
       "The on-board device memory on the target device does not have sufficient space.\n" + notMoved},
      {kStorageNoDrive, false, 2,
       "Your new device does not support on-board device memory, and it cannot be restored from the other device. "
       "The contents of the on-board device memory have been saved to " + saved + "."},
      {kStorageCancelled, false, 6, notMoved},
      {kStorageNotCabinet, false, 2, notMoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    storage->restoreAnswer = c.answer;
    storage->removable = c.removable;
    std::string error;
    EXPECT_EQ(driver->restore_internal_sdcard(u"2A3B4C5D", saved, &error), c.result);
    EXPECT_EQ(error, c.text);
  }
}

TEST_F(DriverStorage, OverwriteQuestionsAndYesToAll) {
  // Zeroing the record ends both names, because the copies below bring no terminator with them.
  overwrite_record record{};
  record.existing_time = 0x0000000100000002ull;
  record.existing_size = 0x0000000300000004ull;
  record.new_time = 0x0000000500000006ull;
  record.new_size = 0x0000000700000008ull;
  std::u16string name = u"a.txt", folder = u"docs";
  std::copy(name.begin(), name.end(), record.name);
  std::copy(folder.begin(), folder.end(), record.folder);
  // Answer 1 declines, 0 accepts once, and 3 accepts and is remembered. The fourth and fifth calls
  // therefore ask nothing, and three questions are recorded for five calls.
  host.overwriteAnswers = {1, 0, 3};
  EXPECT_FALSE(driver->on_confirm_overwrite(&record));
  EXPECT_TRUE(driver->on_confirm_overwrite(&record));
  EXPECT_TRUE(driver->on_confirm_overwrite(&record));  // yes to all
  EXPECT_TRUE(driver->on_confirm_overwrite(&record));
  EXPECT_TRUE(driver->on_confirm_overwrite(&record));
  ASSERT_EQ(host.overwrites.size(), 3u);
  EXPECT_EQ(host.overwrites[0].name, u"a.txt");
  EXPECT_EQ(host.overwrites[0].folder, u"docs");
  // The four 64-bit values reach the host as 32-bit halves, low half first: 0x0000000100000002
  // becomes 2, 1. The order is existing time, existing size, new time, new size.
  const uint32_t halves[8] = {2, 1, 4, 3, 6, 5, 8, 7};
  EXPECT_TRUE(std::equal(halves, halves + 8, host.overwrites[0].halves));
  // A new storage operation asks again.
  EXPECT_TRUE(driver->on_progress(kProgressRestoreStart, true, storage_progress_record{}));
  host.overwriteAnswers = {2};
  EXPECT_FALSE(driver->on_confirm_overwrite(&record));
  // Without the level-1 interface nothing is asked.
  host.sinkLevel = 0;
  EXPECT_FALSE(driver->on_confirm_overwrite(&record));
  EXPECT_EQ(host.overwrites.size(), 4u);
}

TEST_F(DriverStorage, FileErrorsAskCancelTryAgainOrContinue) {
  struct Case {
    bool restore;
    int button;
    int answer;
  } cases[] = {{false, win::IDCANCEL, 2}, {true, win::IDTRYAGAIN, 0}, {true, win::IDCONTINUE, 1}, {false, 0, 3}};
  for (const Case& c : cases) {
    host.boxes.clear();
    host.boxAnswers = {c.button};
    EXPECT_EQ(driver->on_file_error(c.restore, u"/store/\u00DCbersicht.txt", 7), c.answer);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].type, 0x36u);
    // The path arrives as UTF-16 and is shown as UTF-8, so U+00DC becomes C3 9C. The literal is
    // split after \x9C because the following b is a hex digit and would be taken into the escape.
    EXPECT_EQ(host.boxes[0].text, std::string(c.restore ? "Unable to restore the following file to device on-board "
                                                          "memory:\n\n \"/store/\xC3\x9C" "bersicht.txt\""
                                                        : "Unable to retrieve the following file for backup from "
                                                          "device on-board memory:\n\n \"/store/\xC3\x9C" "bersicht.txt\""));
  }
}

TEST_F(DriverStorage, ProgressMediaCardQuestionAndAbort) {
  storage_progress_record record{};
  record.current = 3;
  record.total = 9;
  EXPECT_TRUE(driver->on_progress(kProgressFile, false, record));
  ASSERT_EQ(host.Progress().size(), 1u);
  const LoaderProgress& p = host.Progress()[0];
  EXPECT_EQ(p.kind, 4);
  EXPECT_EQ(p.message, "Backing up on-board device memory...");
  EXPECT_EQ(p.currentStep, 3);
  EXPECT_EQ(p.totalSteps, 9);
  // The record fills only the main steps, 3 of 9. The sub-task values stay at a fixed 0 of 1.
  EXPECT_EQ(p.currentSubTask, 0);
  EXPECT_EQ(p.totalSubTasks, 1);
  EXPECT_EQ(p.subTaskCurrentStep, 0);
  EXPECT_EQ(p.subTaskTotalSteps, 1);
  EXPECT_TRUE(driver->on_progress(kProgressWiped, true, record));
  EXPECT_EQ(host.Progress().back().message, "Wiping on-board device memory...");
  EXPECT_TRUE(driver->on_progress(kProgressCounting, true, record));
  EXPECT_EQ(host.Progress().size(), 2u);  // counting sends none

  host.boxAnswers = {win::IDYES};
  EXPECT_TRUE(driver->on_progress(kProgressMediaCardQuestion, true, record));
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].type, 4u);
  // With the sink level at 0 the question cannot be put. The answer is then no, and the box count
  // stays at 1.
  host.sinkLevel = 0;
  EXPECT_FALSE(driver->on_progress(kProgressMediaCardQuestion, true, record));
  EXPECT_EQ(host.boxes.size(), 1u);

  // A host that wants to abort turns the answer to an ordinary progress report into false.
  host.abort = true;
  EXPECT_FALSE(driver->on_progress(kProgressFile, true, record));
}

TEST_F(DriverStorage, TheDevicePasswordAnswersTheFirstRequestOnly) {
  LogCapture log;
  host.devicePassword = "p\xC3\xA4ss";
  WCHAR buffer[128];
  // The filler leaves no zero in the buffer, so the comparison below holds only if the driver
  // writes the terminator itself.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  ASSERT_TRUE(driver->password_required(u"dev", 10, 9, 0, buffer));
  EXPECT_EQ(std::u16string(buffer), u"p\u00E4ss");
  EXPECT_FALSE(driver->password_required(u"dev", 10, 8, 1, buffer));
  // The buffer holds 128 units including the terminator. A password of 128 characters is refused
  // and logged, while 127 just fits.
  host.devicePassword = std::string(128, 'x');
  EXPECT_FALSE(driver->password_required(u"dev", 10, 9, 0, buffer));
  EXPECT_EQ(PriorityOf(log, "Device password too long for the desktop channel"), 1);
  host.devicePassword = std::string(127, 'x');
  EXPECT_TRUE(driver->password_required(u"dev", 10, 9, 0, buffer));
  EXPECT_EQ(std::u16string(buffer).size(), 127u);
}

// A caller that passes a text gets no box from the driver; a null text brings up the driver's own
// message.
TEST_F(DriverStorage, AMissingMediaCardIsToldOnlyWithoutATextOfItsOwn) {
  driver->on_media_card_error(u"own text");
  EXPECT_TRUE(host.boxes.empty());
  driver->on_media_card_error(nullptr);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, "Unable to access device media card.");
  EXPECT_EQ(host.boxes[0].type, 0x10u);
}

}  // namespace
}  // namespace backup_test
