/*
 * Backs up a device's storage card, databases and over-the-air application list, and later puts
 * the storage and databases back. Each stage brings the device into the mode it needs, runs the
 * driver or Java programmer, and asks the user what to do when something fails. The database copy
 * travels in engine.heldBackup, its file path in engine.secondaryLogFile or lastBackupFile_, and
 * the storage archive in engine.backupFilePath. The restore reads these, so a backup must run
 * first for it to have anything to put back.
 */
#include "loader/engine/data/DataBackupOperation.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "backup/driver/BackupRestoreDriver.h"
#include "foundation/text/NarrowToWide.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderTaskIds.h"
#include "loader/engine/data/DevicePasswordForwarder.h"
#include "loader/engine/data/OtaListFolder.h"
#include "logging/clogger/CLogger.h"
#include "platform/system/Message.h"
#include "platform/window/MessageBox.h"

namespace {

constexpr const char kComponent[] = "Loader";

// Tasks.

// Results.
constexpr int kCancelled = 6;
constexpr int kJavaVmUnreachable = 9;
constexpr int kConnectionFailed = 10;
constexpr int kCancelConfirmed = 11;
// Used when the user chose Retry at least once before the connection was given up; 4002 is the
// same failure without a retry.
constexpr int kBackupConnectionRetried = 4001;
constexpr int kBackupConnectionFailed = 4002;
constexpr int kBackupFailed = 4003;
constexpr int kBackupFailedRetried = 4004;
constexpr int kNoPasswordDialog = 4009;
constexpr int kRestoreFailed = 4203;
// The one driver code for which doDataBackup offers the user another attempt.
constexpr int kDriverChannelFailed = 5;

// String-table texts.
constexpr int kCaptionWizard = 6001;
constexpr int kCouldNotRestore = 6217;
constexpr int kConnectionRetryText = 6218;
constexpr int kCaptionConnection = 6219;
constexpr int kRestoredPartly = 6231;
constexpr int kPartialBackup = 6251;
constexpr int kRestoredPartlyNoFile = 6252;
constexpr int kCaptionDeviceBackup = 6253;
constexpr int kCaptionRetrieval = 6259;
constexpr int kRetrievalFailed = 6260;
constexpr int kNotRestoredNoFile = 6267;
constexpr int kCaptionBackupError = 6276;
constexpr int kBackupNotSaved = 6277;
constexpr int kCancelQuestion = 6313;
constexpr int kStorageNotRestoredNoFile = 6389;
constexpr int kBackupConnectionText = 6393;
constexpr int kCaptionError = 6402;
constexpr int kCouldNotConnect = 6403;
constexpr int kReactivateWirelessly = 6405;

constexpr uint32_t kStateZeroMs = 15000;
// A device in its bootrom gets five minutes to come up in normal mode when its family is
// kFamilyArm; other cases get three.
constexpr uint32_t kArmBootromConnectMs = 300000;
constexpr uint32_t kConnectMs = 180000;
constexpr uint32_t kReconnectAfterStorageMs = 10000;
constexpr int kFamilyArm = 2;
constexpr size_t kTextLimit = 8192;
const char kSectionBreak[] = "\r\n\r\n";

std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

// If the inserts cannot be filled in, the raw text is returned, so the user still sees a message.
std::string Format(int id, std::initializer_list<platform::MessageInsert> inserts) {
  const std::string format = Text(id);
  std::string out;
  if (!platform::FormatMessageInserts(format.c_str(), inserts, kTextLimit, false, &out)) return format;
  return out;
}

// The driver takes the PIN as upper-case hex without padding: 0x2100000A becomes "2100000A", while
// 0xA becomes "A". A failed widening gives an empty string.
std::u16string PinText(Loader& engine) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", engine.GetConnectParams().pin);
  NarrowToWide wide(text, false);
  return wide.Text() ? std::u16string(wide.Text()) : std::u16string();
}

// Words for the log only; decisions are made on the numeric answer.
const char* Answer(int answer) {
  switch (answer) {
    case win::IDYES: return "yes";
    case win::IDNO: return "no";
    case win::IDRETRY: return "retry";
    case win::IDCANCEL: return "cancel";
    case win::IDABORT: return "abort";
    case win::IDIGNORE: return "ignore";
    default: return "none";
  }
}

}  // namespace

LoaderDataBackupSteps::LoaderDataBackupSteps(std::shared_ptr<EngineStepCalls> calls) : calls_(std::move(calls)) {}

// --- Connection --------------------------------------------------------------

int LoaderDataBackupSteps::Connect(Loader& engine, bool loadStep, bool* cancelConfirmed, bool* skip, int* retries) {
  *cancelConfirmed = false;
  // Repeats until the desktop channel is open or the user gives up. A return of 0 means connected;
  // otherwise the switch's code comes back, with the outputs telling a confirmed cancel or a skip
  // from a plain failure.
  for (;;) {
    // Worked out on each pass, because a failed switch can change connectionKind and with it the
    // wait that fits.
    const uint32_t wait = engine.connectionKind == Loader::kBootrom && engine.deviceFamily == kFamilyArm
                              ? kArmBootromConnectMs
                              : kConnectMs;
    // Cancelling is offered only while the switch runs, and turned off again before any question
    // is put to the user.
    engine.EnableCancelOnSink(true);
    const int rc = calls_->SwitchConnectState(engine, Loader::kDesktopChannel, wait);
    engine.EnableCancelOnSink(false);
    if (rc == 0) return 0;
    // 3 is the switch's code for a cancel by the user.
    if (rc == 3) {
      LOG_PRINT(kComponent, 1, "The user has cancelled the operation; requesting confirmation from user");
      const int answer = engine.AskUser(kCaptionWizard, Text(kCancelQuestion), win::MB_YESNO | win::MB_ICONWARNING);
      LOG_PRINT(kComponent, 1, "User response is %s", Answer(answer));
      // Only No resumes connecting; another answer counts as a confirmed cancel.
      if (answer == win::IDNO) continue;
      *cancelConfirmed = true;
      return rc;
    }
    LOG_PRINT(kComponent, 1, "Backup connection attempt has failed; requesting user guidance");
    // Without loadStep the caller passes null for skip and retries, so this branch must return or
    // loop before either is used.
    if (!loadStep) {
      const int answer =
          engine.AskUser(kCaptionConnection, Text(kConnectionRetryText), win::MB_RETRYCANCEL | win::MB_ICONERROR);
      LOG_PRINT(kComponent, 1, "User response is %s", Answer(answer));
      if (answer == win::IDRETRY) continue;
      return rc;
    }
    const int answer = engine.AskUser(kCaptionConnection, Text(kBackupConnectionText),
                                      win::MB_ABORTRETRYIGNORE | win::MB_ICONERROR | win::MB_DEFBUTTON2);
    LOG_PRINT(kComponent, 1, "User response is %i - (%i:abort, %i:retry, %i:ignore)", answer, win::IDABORT,
              win::IDRETRY, win::IDIGNORE);
    if (answer == win::IDRETRY) {
      // Counts only retries chosen in this box, not those that follow a withdrawn cancel.
      ++*retries;
      continue;
    }
    // The failure code is still returned; the caller has to look at skip to treat it as consent to
    // go on.
    if (answer == win::IDIGNORE) *skip = true;
    return rc;
  }
}

// --- Databases ---------------------------------------------------------------

int LoaderDataBackupSteps::BackupDatabases(Loader& engine, loader_backup_restore& driver, bool secureData,
                                           int declined, bool* warningsSeen) {
  LoaderSink5* level4 = static_cast<LoaderSink5*>(engine.SinkInterface(4));
  // Dropped before the new backup starts, so a failure cannot leave older data to be restored by
  // mistake.
  engine.heldBackup.reset();
  IDeviceDatabases* databases = nullptr;
  std::string failed;
  bool servicesComplete = true;
  const bool secure = secureData;
  // The last outputs for secure data are passed only when it is asked for; otherwise the driver
  // gets null for both.
  int rc = driver.backup_databases(&databases, engine.fullBackup, &failed, warningsSeen,
                                   secureData ? &secure : nullptr, secureData ? &servicesComplete : nullptr,
                                   ForwardDevicePasswordEvent, DevicePasswordForwarderValue(level4));
  // The wrapper holds the object from here on, so the reset further down is enough to let it go on
  // failure.
  engine.heldBackup = managed_object_ptr<IDeviceDatabases>(databases);
  // Success without any data is turned into a failure, as there would be nothing to restore.
  if (rc == 0 && !databases) rc = 2;
  // A configuration that accepts partial backups avoids the question only if no warnings were
  // seen. That flag may already be true on entry, from a storage backup that went wrong earlier.
  if (rc == 0 && !failed.empty() && (!engine.deviceConfig.IsPartialBackupAccepted() || *warningsSeen)) {
    LOG_PRINT(kComponent, 1, "Warnings encountered during backup (\"%s\"); requesting user guidance", failed.c_str());
    // The advice is added only when secure data was wanted and not all services were covered;
    // otherwise the second insert is an empty string.
    const std::string second = secureData && !servicesComplete ? Text(kReactivateWirelessly) : std::string();
    const std::string text =
        Format(kPartialBackup, {platform::MessageInsert::Text(failed.c_str()), platform::MessageInsert::Text(second.c_str())});
    const int answer = engine.AskUser(kCaptionDeviceBackup, text, win::MB_YESNO | win::MB_ICONWARNING);
    LOG_PRINT(kComponent, 1, "User response is %s", Answer(answer));
    // Without a yes, the device is not erased over a partial backup.
    if (answer != win::IDYES) rc = declined;
  }
  // Covers a refusal as well as a driver failure, so heldBackup is set only when this method
  // returns 0.
  if (rc != 0) {
    LOG_PRINT(kComponent, 1, "Discarding invalidated backup data");
    engine.heldBackup.reset();
  }
  return rc;
}

// Returns 0 when the file was saved, when none was wanted, and when the user agrees to go on
// without it; an empty path tells the last two from the first. Only a refusal gives kCancelled.
int LoaderDataBackupSteps::SaveHeldBackup(Loader& engine, loader_backup_restore& driver, std::string* path) {
  path->clear();
  if (engine.noBackupFile) {
    LOG_PRINT(kComponent, 1, "No backup file option requested.");
    // The restore names this path in its messages and deletes the file for one kind of invoker, so
    // no earlier path may remain.
    engine.secondaryLogFile.clear();
    return 0;
  }
  std::string saved;
  IDeviceDatabases* databases = engine.heldBackup.get();
  // An extra reference goes with the pointer given to the driver, so the one that
  // engine.heldBackup holds is not handed away.
  if (databases) databases->AddRef();
  // No held data, a failed save and an empty file name all lead to the same question.
  if (!databases || !driver.save_database(databases, &saved) || saved.empty()) {
    LOG_PRINT(kComponent, 1, "Error saving filesystem backup; requesting user guidance");
    const int answer = engine.AskUser(kCaptionBackupError, Text(kBackupNotSaved), win::MB_YESNO | win::MB_ICONWARNING);
    if (answer != win::IDYES) {
      LOG_PRINT(kComponent, 1, "User response is %s", Answer(answer));
      return kCancelled;
    }
    LOG_PRINT(kComponent, 1, "User response is: continue without saving backup file");
    return 0;
  }
  LOG_PRINT(kComponent, 1, "Retaining backup in \"%s\"", saved.c_str());
  engine.secondaryLogFile = saved;
  *path = saved;
  return 0;
}

// --- The backup operation ----------------------------------------------------

int LoaderDataBackupSteps::doBackupConfig(Loader& engine) {
  // 1.
  engine.otaListPath.clear();
  // Two independent halves share this result: the data backup, and the list of over-the-air
  // applications. A failure in the first returns before the second begins; if neither applies, the
  // result stays 0.
  int result = 0;
  loader_backup_restore* driver = engine.environment.seams.backupDriver->driver();
  const std::u16string pin = PinText(engine);

  // 2.
  if (calls_->DataBackupApplies(engine)) {
    // Only the data half needs the driver, so its absence does not stop the application list on
    // its own.
    if (!driver) return 2;
    bool warningsSeen = false;
    engine.BeginTask(kTaskConnectForBackup);
    LOG_PRINT(kComponent, 1, "Backing up device.");
    calls_->EnableExternalData(engine, engine.GetConnectParams().pin, false);
    // The connection is dropped before the storage copy, and Connect opens a new one afterwards
    // for the databases.
    calls_->SwitchConnectState(engine, Loader::kNotConnected, kStateZeroMs);

    engine.backupFilePath.clear();
    std::string archive, warning;
    bool fatal = false;
    const int storage = driver->backup_internal_sdcard(pin.c_str(), &archive, &warning, &fatal);
    if (storage != 0) {
      LOG_PRINT(kComponent, 1, "BackupInternalSdCard failed.  Warning:%s", warning.empty() ? "null" : warning.c_str());
      // Only a fatal storage error ends the operation. Any other lets the database backup go on,
      // without an archive path.
      if (fatal) {
        LOG_PRINT(kComponent, 1, "BackupInternalSdCard fatal error occured. Error: %X.", static_cast<unsigned>(storage));
        engine.EndTask(kTaskConnectForBackup);
        return storage;
      }
      // Carried into BackupDatabases, where it forces the question about a partial backup even if
      // the configuration accepts one.
      if (!warning.empty()) warningsSeen = true;
    } else {
      // A non-empty path is what later makes PerformDataRestoral restore the storage card.
      engine.backupFilePath = archive;
    }

    bool cancelConfirmed = false;
    const bool connected = Connect(engine, false, &cancelConfirmed, nullptr, nullptr) == 0;
    engine.EndTask(kTaskConnectForBackup);
    // Gives 11 when the user confirmed a cancel and 10 when the connection failed.
    if (!connected) return cancelConfirmed ? kCancelConfirmed : kConnectionFailed;

    engine.BeginTask(kTaskBackUpData);
    if (engine.backupWithPassword && !engine.RequestBackupPassword()) {
      result = 2;
    } else {
      // A user who declines a partial backup gets kBackupFailed here, the same code as passed by
      // the other backup path.
      result = BackupDatabases(engine, *driver, false, kBackupFailed, &warningsSeen);
      if (result == 0) {
        std::string saved;
        result = SaveHeldBackup(engine, *driver, &saved);
        if (result == kCancelled) {
          engine.EndTask(kTaskBackUpData);
          return kCancelled;
        }
      }
    }
    engine.EndTask(kTaskBackUpData);
    if (result != 0) return result;
  }

  // 3.
  if (!engine.backupOtaApplications) return result;

  // 4.
  engine.BeginTask(kTaskBackUpApplications);
  LOG_PRINT(kComponent, 1, "Downloading cod files from device");
  calls_->EnableExternalData(engine, engine.GetConnectParams().pin, false);
  // After a data backup the device is on its desktop channel, so the switch is needed; a device
  // already at its Java VM is left there. The timeout is held in seconds, so 30 becomes 30000 ms.
  if (engine.connectionKind != Loader::kJavaVm &&
      calls_->SwitchConnectState(engine, Loader::kJavaVm, static_cast<uint32_t>(engine.jvmConnectTimeout) * 1000) !=
          0) {
    engine.EndTask(kTaskBackUpApplications);
    return kJavaVmUnreachable;
  }
  const std::string folder = MakeOtaListFolder();
  bool written = false;
  std::string path;
  if (!folder.empty()) {
    // Eight hex digits, ".alx" and the terminator take 13 bytes, so 16 are enough for a 32-bit
    // PIN.
    char name[16];
    std::snprintf(name, sizeof name, "%X.alx", engine.GetConnectParams().pin);
    path = folder + "/" + name;
    // The calls below get a copy rather than the engine's own configuration.
    DeviceConfig copy(engine.deviceConfig);
    engine.packageDB->DescribeDeviceModules(copy);
    // The list is written only after the modules were downloaded; a missing programmer or a failed
    // download skips it.
    written = engine.javaProgrammer && engine.javaProgrammer->DownloadOTAModules(copy) == 0 &&
              engine.packageDB->WriteOtaList(path.c_str());
  } else {
    LOG_PRINT(kComponent, 1, "Cannot make a folder for the over-the-air applications list");
  }
  if (!written) {
    // An unmade folder arrives here too. With Yes the operation counts as successful, but
    // otaListPath stays empty as a sign that there is no list.
    const int answer = engine.AskUser(kCaptionRetrieval, Text(kRetrievalFailed), win::MB_YESNO | win::MB_ICONWARNING);
    LOG_PRINT(kComponent, 1, "User response is %s", Answer(answer));
    if (answer != win::IDYES) result = 2;
  } else {
    engine.otaListPath = path;
  }
  engine.EndTask(kTaskBackUpApplications);
  return result;
}

// --- The data backup step of the write configuration -------------------------

int LoaderDataBackupSteps::doDataBackup(Loader& engine, Attempt& attempt) {
  // May be null; that is dealt with only after connecting, just before the databases are read.
  loader_backup_restore* driver = engine.environment.seams.backupDriver->driver();
  // 1.
  LOG_PRINT(kComponent, 1, "Backing up device.");
  calls_->EnableExternalData(engine, engine.GetConnectParams().pin, false);
  engine.BeginTask(kTaskConnectForBackup);

  // 2.
  bool cancelled = false, skip = false;
  int retries = 0;
  const int connect = Connect(engine, true, &cancelled, &skip, &retries);
  // Added rather than assigned, because the same attempt object passes through several rounds of
  // PerformDataBackup.
  attempt.retries += retries;

  // 3.
  engine.EndTask(kTaskConnectForBackup);
  int result = 0;
  // A confirmed cancel gives 6 whatever came before. Otherwise Abort in the first box gives 4002,
  // while Retry followed by Abort gives 4001.
  if (connect != 0) result = cancelled ? kCancelled : retries ? kBackupConnectionRetried : kBackupConnectionFailed;
  engine.BeginTask(kTaskBackUpData);
  // Ignore turns the failed connection into success: the caller goes on, with no backup made in
  // this round and an empty file path.
  if (result != 0 && skip) {
    LOG_PRINT(kComponent, 1, "Skip backup as guided by user");
    engine.EndTask(kTaskBackUpData);
    return 0;
  }
  if (result != 0) {
    engine.EndTask(kTaskBackUpData);
    return result;
  }

  // 4.
  if (engine.backupWithPassword && !engine.SinkInterface(2)) {
    // Tested before the password is requested, so a missing dialog gets its own code and is not
    // taken for a user who cancelled.
    LOG_PRINT(kComponent, 1, "Backup Encryption password dialog is not available.");
    engine.EndTask(kTaskBackUpData);
    return kNoPasswordDialog;
  }
  // A password that was not given counts as a cancel here, whereas doBackupConfig returns 2 for
  // it.
  if (engine.backupWithPassword && !engine.RequestBackupPassword()) result = kCancelled;
  bool warningsSeen = false;
  if (result == 0) {
    if (!driver) {
      result = kBackupFailed;
    } else {
      const int rc = BackupDatabases(engine, *driver, true, kBackupFailed, &warningsSeen);
      // 5.
      if (rc != 0) {
        // Only this code sets prompt and a message, which PerformDataBackup requires before it
        // offers a retry. Other failures end the backup without a further question.
        if (rc == kDriverChannelFailed) {
          attempt.prompt = true;
          attempt.message = Text(kCouldNotConnect);
        }
        // The driver's own codes are folded into one; the original value is not passed on.
        result = kBackupFailed;
      }
    }
  }

  // 6.
  if (result == 0) {
    // The driver cannot be null at this point, since result would then be kBackupFailed.
    result = SaveHeldBackup(engine, *driver, &attempt.backupFile);
    // The user refused to go on without a file, so the copy in memory is given up as well.
    if (result != 0) engine.heldBackup.reset();
  }
  engine.EndTask(kTaskBackUpData);
  return result;
}

// Runs doDataBackup until it succeeds, fails in a way that offers no retry, or the user declines
// one. The outcome goes into result, and the file path is kept for PerformDataRestoral.
int LoaderDataBackupSteps::PerformDataBackup(Loader& engine, OperationResult& result) {
  Attempt attempt;
  int code = 0;
  int retries = 0;
  for (;;) {
    // These fields belong to one round and are cleared each time; attempt.retries is left alone so
    // that it adds up.
    attempt.prompt = false;
    attempt.message.clear();
    attempt.backupFile.clear();
    code = doDataBackup(engine, attempt);
    if (code == 0 || !attempt.prompt || attempt.message.empty()) break;
    LOG_PRINT(kComponent, 1, "Data backup attempt has failed; requesting user guidance");
    const int answer = engine.AskUser(kCaptionError, attempt.message, win::MB_RETRYCANCEL | win::MB_ICONERROR);
    LOG_PRINT(kComponent, 1, "User response is %s", answer == win::IDRETRY ? "retry" : "cancel");
    if (answer != win::IDRETRY) break;
    ++retries;
    engine.errorText.clear();
    // The connection is closed first, because a switch to a mode already recorded returns at once
    // and the next round would reuse the failed channel.
    calls_->SwitchConnectState(engine, Loader::kNotConnected, kStateZeroMs);
  }
  // Only the wrapper's own retries make a failed backup "after retries".
  if (code == kBackupFailed && retries) code = kBackupFailedRetried;
  // Both kinds are reported together: two connection retries and one retry here make 3, although
  // only the latter turns 4003 into 4004.
  retries += attempt.retries;
  lastBackupFile_ = attempt.backupFile;
  if (code != 0) {
    result.AddFailure(code, nullptr, retries);
  } else {
    result.retries += retries;
  }
  return code;
}

// --- Data restoral -----------------------------------------------------------

int LoaderDataBackupSteps::PerformDataRestoral(Loader& engine, OperationResult& result) {
  // Nothing was backed up when this does not apply, so there is nothing to restore and no task is
  // started.
  if (!calls_->DataBackupApplies(engine)) return 0;
  loader_backup_restore* driver = engine.environment.seams.backupDriver->driver();

  // 1.
  LOG_PRINT(kComponent, 1, "Performing data restoral operations");
  engine.BeginTask(kTaskRestoreData);
  // Databases can go back only over the desktop channel; step 2 may still turn this off, but never
  // on.
  bool restoreDatabases = engine.connectionKind == Loader::kDesktopChannel;
  int stepResult = 0;

  // 2.
  if (!engine.backupFilePath.empty()) {
    std::string error;
    const std::u16string pin = PinText(engine);
    // Without a driver the restore is treated as failed with 2, so the user still gets a warning.
    const int rc = driver ? driver->restore_internal_sdcard(pin.c_str(), engine.backupFilePath, &error) : 2;
    if (rc != 0) {
      if (rc == kCancelled) {
        // Cancelling the storage restore also gives up the databases. Other storage errors only
        // add a warning, and the database restore still runs.
        restoreDatabases = false;
        stepResult = kCancelled;
      }
      // With no backup file wanted, the archive is deleted even though it was not restored, and
      // the text says so. Otherwise the driver's error text is used and the archive stays.
      if (engine.noBackupFile) {
        engine.warningsText += Text(kStorageNotRestoredNoFile);
        ::unlink(engine.backupFilePath.c_str());
        engine.backupFilePath.clear();
      } else {
        engine.warningsText += error;
      }
      engine.warningsText += kSectionBreak;
    } else if (!engine.deviceConnection || !engine.deviceConnection->is_connected()) {
      // The storage restore can end the channel while the engine still records it as open. Going
      // through kNotConnected makes the next switch really connect.
      calls_->SwitchConnectState(engine, Loader::kNotConnected, kStateZeroMs);
      LOG_PRINT(kComponent, 1, "Reconnecting to device after internal SD card restore");
      const int reconnect = calls_->SwitchConnectState(engine, Loader::kDesktopChannel, kReconnectAfterStorageMs);
      if (reconnect != 0) {
        LOG_PRINT(kComponent, 1, "Error reconnecting to device after internal SD card restore: %i", reconnect);
        restoreDatabases = false;
        // Without the channel the databases cannot go back, so the whole step counts as failed.
        stepResult = kRestoreFailed;
      }
    }
  }

  // 3. The path of the kept file: the held backup's, else the write
  // configuration's own backup's.
  const bool held = engine.HasHeldBackup();
  std::string path = held ? engine.secondaryLogFile : lastBackupFile_;
  std::string failed;
  bool restored = false;
  if (restoreDatabases) {
    LOG_PRINT(kComponent, 1, "Performing database restore");
    LoaderSink5* level4 = static_cast<LoaderSink5*>(engine.SinkInterface(4));
    // With nothing held, the step goes on without an error, but restored stays false, so no marker
    // is written and no file removed.
    if (engine.heldBackup && driver) {
      IDeviceDatabases* databases = engine.heldBackup.get();
      databases->AddRef();
      // Goes in as the current value and comes back as the driver leaves it; it is stored even
      // when the restore fails.
      bool activation = engine.activationRestorable;
      const int rc = driver->restore_databases(databases, &failed, &activation, held, ForwardDevicePasswordEvent,
                                               DevicePasswordForwarderValue(level4));
      engine.activationRestorable = activation;
      if (rc != 0) {
        stepResult = kRestoreFailed;
      } else {
        restored = true;
      }
    }
  } else if (held && stepResult == 0) {
    // A held backup that could not go back because the device is not on
    // its desktop channel is a failed restore, not a success.
    stepResult = kRestoreFailed;
  }

  // 4.
  const bool notRestored = !restoreDatabases || stepResult == kRestoreFailed;
  // At most one of the three endings applies: not restored, restored in part, or fully restored.
  // The first is reported only if there is a file to name or no file was wanted.
  if (notRestored && (engine.noBackupFile || !path.empty())) {
    engine.warningsText += engine.noBackupFile ? Text(kNotRestoredNoFile)
                                               : Format(kCouldNotRestore, {platform::MessageInsert::Text(path.c_str())});
    engine.warningsText += kSectionBreak;
  } else if (!failed.empty()) {
    // failed lists what did not go back, and the text for a kept file can also name its path.
    engine.warningsText += Format(engine.noBackupFile ? kRestoredPartlyNoFile : kRestoredPartly,
                                  {platform::MessageInsert::Text(failed.c_str()),
                                   platform::MessageInsert::Text(path.c_str())});
    engine.warningsText += kSectionBreak;
  } else if (restored && engine.appDataEraseReasons != 0) {
    // Written only after a full restore, and only if there was a reason to erase application data.
    calls_->WriteBackRestoredMarker(engine);
  }

  // 5.
  if (restored && failed.empty() && engine.invoker == 1 && !engine.secondaryLogFile.empty())
    ::unlink(engine.secondaryLogFile.c_str());

  // 6.
  engine.EndTask(kTaskRestoreData);
  // Success adds no code; a failure is both recorded in result and returned.
  if (stepResult != 0) result.AddCode(stepResult);
  return stepResult;
}
