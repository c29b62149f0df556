#pragma once
// The device file transfer service of a simulated device, on the channel
// "QOR_DFTP". It serves the device folder's "files/": one folder per
// storage root, whose names, sizes, largest file size and mass-storage
// support come from the folder's "dftp" file (by default "/store" and
// "/SDCard"). Attributes and the roots' USB modes are kept in
// "dftp-state". Failures are answered 400, 403, 404 or 507 with an
// "Error-details" number and written to the device's event log.
//
// "dftp" holds one "key = value" per line:
//   version = 1.3
//   encrypted = 0
//   encryptmedia = yes            (or no; absent: not reported)
//   root = store 1073741824 0 1   (name, total size, largest file size or 0,
//                                  supportms 0/1 or -1 for none)
//   rem = yes                     (encrypted: a PUT of "x" is stored as "x.rem"
//                                  unless the name ends in ".rem" in any case)
//   prune = yes                   (a folder other than a root goes away with
//                                  its last entry)
//   mount-after = 3               (or never: a root switched to mass storage
//                                  shows no medium for that many steps of the
//                                  storage clock)
//   usb-hardware = yes            (the USB node stays while no root is in
//                                  mass storage: the drive locator answers 2)
//   force-usbms = drop            (answer, the default; drop: the channel
//                                  closes before USBMSFORCE is answered;
//                                  refuse: 403 with detail 3)
//   reattach-after = 3            (or never: after an answered or dropped
//                                  USBMSFORCE the device detaches, and
//                                  attaches again in OS mode after that many
//                                  steps with "/store" in mass storage; until
//                                  its mount-after steps pass, the computer
//                                  sees its USB node without a drive.
//                                  Absent: the device stays attached)
//   refuse = GET /store/b 403 3 1 (command, device path, status, detail and
//                                  how often, 0 always; repeatable)

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace devsim {

class SimulatedDevice;

inline constexpr const char* kDftpChannelName = "QOR_DFTP";

// Error-details numbers of failed answers.
enum DftpError : uint32_t {
  kDftpBadRequest = 1,
  kDftpNotFound = 2,
  kDftpForbidden = 3,
  kDftpNoSpace = 4,
  kDftpTooLarge = 5,
  kDftpNotEmpty = 6,
};

struct DftpRoot {
  std::string name;  // without slashes
  uint64_t totalSize = 0;
  uint64_t maxFileSize = 0;  // 0: no limit
  int supportms = -1;        // -1: not reported
};

struct DftpRefusal {
  std::string command;
  std::string path;  // decoded device path, matched without regard to case
  uint32_t status = 403;
  uint32_t detail = kDftpForbidden;
  uint32_t times = 1;  // 0: always
};

inline constexpr int kMountNever = -1;
// "reattach-after" absent: a forced switch leaves the device attached.
inline constexpr int kReattachNone = -2;

struct DftpConfig {
  std::string version = "1.3";
  uint32_t encrypted = 0;
  std::string encryptMedia;  // "yes", "no" or empty
  std::vector<DftpRoot> roots;
  bool rem = false;
  bool prune = false;
  bool usbHardware = false;
  int mountAfter = 0;  // steps, or kMountNever
  std::string forceUsbms = "answer";  // "answer", "drop" or "refuse"
  int reattachAfter = kReattachNone;  // steps, kMountNever or kReattachNone
  std::vector<DftpRefusal> refusals;
};

DftpConfig DefaultDftpConfig();
// The device's "dftp" file, or the defaults when it is missing; unknown or
// malformed lines are skipped.
DftpConfig ReadDftpConfig(const std::string& deviceName);
bool WriteDftpConfig(const std::string& deviceName, const DftpConfig& config);
// The device folder's "files/", made owner-only with the roots' folders.
std::filesystem::path DftpFilesFolder(const std::string& deviceName);

// The roots (total, used, largest file, supportms, USB mode), the version,
// the encryption and the keys above, one per line.
std::string DescribeDftpStorage(const std::string& deviceName);
// Sets one key of the "dftp" file ("refuse" adds a refusal): 0 done, 1 an
// unknown key or a bad value, 2 the file could not be written.
int SetDftpStorageKey(const std::string& deviceName, const std::string& key, const std::string& value);

// Serves "QOR_DFTP" on every simulated device.
void RegisterDftpPersonality();

// The computer's view of the device's drives as its "dftp-state" leaves
// them: written when the device attaches, removed when it detaches.
void ShowDftpDrivesOnAttach(const SimulatedDevice& device);
void HideDftpDrivesOnDetach(const SimulatedDevice& device);

// ---- for tests -----------------------------------------------------------------
// Sends "UPDATE <encoded path> DFTP/<version>" on the device's open DFTP
// channel (the device's version when empty); false without one.
bool RaiseDftpNotification(SimulatedDevice& device, const std::string& encodedPath, const std::string& version = "");
// The lines with which the host answered notifications, in order.
std::vector<std::string> DftpHostAnswers(const SimulatedDevice& device);
// The next answer is these bytes instead.
void ReplaceNextDftpAnswer(const SimulatedDevice& device, std::string raw);
// Answers go out in packets of this many bytes (0: the channel's receive
// unit).
void SetDftpAnswerPieces(const SimulatedDevice& device, size_t piece);
// Refuses matching requests as a "refuse" line of the device's file does;
// counted apart from the file's own.
void AddDftpRefusal(const SimulatedDevice& device, const DftpRefusal& refusal);
// The process-wide storage clock: a step is one tick, one second of real
// time until a test drives it. Advancing it drives it from then on (0 steps
// only stops the real-time ticks) and mounts the volumes and attaches the
// devices whose steps have passed, on the caller's thread.
void AdvanceStorageClock(uint32_t steps = 1);
uint64_t StorageClock();
// Back to real time, a step every tick.
void SetStorageClockTick(std::chrono::milliseconds tick);
// Forgets the test settings and records of the device.
void ResetDftpTestState(const SimulatedDevice& device);

}  // namespace devsim
