/*
 * Runs the console utility modes against an attached device and turns each outcome into a result
 * code. The ARM and Java commands follow one path: open a console, start USB enumeration, settle
 * which device is meant, borrow the programmer, attach the sink, run the operation, report a
 * failure, then detach and release. The Java modes differ only in the callback they give RunJava.
 * PrepareConsoleConnection takes a shorter path without console or sink. Scoped objects undo the
 * enumeration on every return, whereas programmers are released by hand.
 */
#include "rpc/console/ConsoleUtilityDrivers.h"

#include "logging/clogger/CLogger.h"
#include "rpc/console/CommandLinkProgrammerSink.h"
#include "rpc/console/ConsoleDeviceLookup.h"

namespace {

constexpr const char* kComponent = "ConsoleUtility";
// The serial programmer's Connect value that reaches the serial boot ROM.
constexpr int kSerialBootRom = 5;

// USBEnumManager::Initialize for the driver's whole run, Finalize on every
// way out.
class UsbEnumeration {
 public:
  explicit UsbEnumeration(ConsoleDeviceAccess& access) : access_(access) { access_.InitializeUsbEnumeration(); }
  ~UsbEnumeration() { access_.FinalizeUsbEnumeration(); }
  UsbEnumeration(const UsbEnumeration&) = delete;
  UsbEnumeration& operator=(const UsbEnumeration&) = delete;

 private:
  ConsoleDeviceAccess& access_;
};

// The failure in the log and, with the programmer's reason, on the
// console.
void ReportFailure(console_manager& console, const char* what, const std::string& reason) {
  // The reason may be empty: the log line is written anyway, but the console stays silent.
  LOG_PRINT(kComponent, 1, "%s failed: %s", what, reason.c_str());
  // The leading newline leaves the last progress line readable, as that ends in a carriage return
  // only.
  if (!reason.empty()) console.Write("\n" + reason + "\n");
}

// A USB device named by its PIN alone gets its GUID from the device list:
// the ARM programmer opens its channels by GUID. False when no list can be
// had.
bool CompleteGuid(ConsoleDeviceAccess& access, ConnectParams& device) {
  // Nothing to complete for a non-USB connection, a missing PIN or a GUID already known; these
  // succeed without asking for the device list.
  if (device.kind != ConnectParams::kUsb || device.pin == 0 || !device.deviceGuid.empty()) return true;
  if (!FindUsbDeviceGuid(access, device.pin, &device.deviceGuid)) return false;
  // An unattached device is logged but not treated as an error; false is kept for a list that
  // cannot be had.
  if (device.deviceGuid.empty())
    LOG_PRINT(kComponent, 10, "No attached USB device has the PIN 0x%08X: its GUID stays empty", device.pin);
  return true;
}

}  // namespace

ConsoleUtilityDrivers::ConsoleUtilityDrivers(ConsoleDeviceAccess& access, ConsoleFactory console)
    : access_(access), console_(std::move(console)) {}

std::unique_ptr<console_manager> ConsoleUtilityDrivers::OpenConsole() {
  // An empty factory means the default console; a supplied one decides for itself which terminal
  // is used.
  return console_ ? console_() : std::make_unique<console_manager>();
}

int ConsoleUtilityDrivers::RunArmCommand(const ConnectParams& given, const std::string& file) {
  // The sink keeps a reference to the console, so the console is declared first and destroyed
  // last.
  std::unique_ptr<console_manager> console = OpenConsole();
  CommandLinkProgrammerSink sink(*console);
  int result = 0;
  {
    // The inner block ends USB enumeration before the sink and console go. The early returns
    // inside it come before a programmer is requested, so they have none to release.
    UsbEnumeration enumeration(access_);
    // The lookup fills in kind, PIN and GUID, so it works on a copy and the caller's parameters
    // stay untouched.
    ConnectParams device = given;
    result = LookUpConsoleDevice(device, access_);
    if (result != kConsoleDeviceFound) return result;
    // Needed because the lookup returns at once when a PIN is given, without looking for the GUID.
    // A USB device given as PIN only gets it here.
    if (!CompleteGuid(access_, device)) return kConsoleNoDeviceList;
    ConsoleArmProgrammer* arm = access_.GetArmProgrammer();
    if (!arm) {
      LOG_PRINT(kComponent, 1, "The ARM programmer cannot be made: the file system is not dumped");
      result = kFailed;
    } else {
      arm->SetSink(&sink);
      const int dumped = arm->SaveFileSystem(device, file);
      // Detached on success and failure alike, since the sink dies with this function while the
      // programmer holds only a raw pointer to it.
      arm->SetSink(nullptr);
      if (dumped != 0) {
        // The error text must be fetched before ReleaseArmProgrammer, which destroys the instance
        // that holds it.
        ReportFailure(*console, "The file system dump", arm->LastError());
        result = kFailed;
      }
    }
    // Reached also when no programmer could be made; the release copes with that.
    access_.ReleaseArmProgrammer();
  }
  return result;
}

// The shared frame of the Java modes. Lookup codes such as 5, 8 or 17 go back unchanged, a missing
// programmer or an operation that answers false gives kFailed, and success gives 0. `what` names
// the operation in the log messages.
int ConsoleUtilityDrivers::RunJava(const char* what, const ConnectParams& given, const JavaOperation& operation) {
  std::unique_ptr<console_manager> console = OpenConsole();
  CommandLinkProgrammerSink sink(*console);
  int result = 0;
  {
    UsbEnumeration enumeration(access_);
    ConnectParams device = given;
    result = LookUpConsoleDevice(device, access_);
    if (result != kConsoleDeviceFound) return result;
    ConsoleJavaProgrammer* java = access_.GetJavaProgrammer();
    if (!java) {
      LOG_PRINT(kComponent, 1, "The Java VM programmer cannot be made: %s is not run", what);
      result = kFailed;
    } else {
      java->SetSink(&sink);
      const ConnectParams copy = device;
      if (!operation(*java, copy)) {
        ReportFailure(*console, what, java->LastError());
        result = kFailed;
      }
      java->SetSink(nullptr);
    }
    access_.ReleaseJavaProgrammer();
  }
  return result;
}

int ConsoleUtilityDrivers::RunEventLogDump(const ConnectParams& device, const std::string& file) {
  // Capturing by reference is enough here and in the modes below, because RunJava calls the
  // operation before it returns.
  return RunJava("The event log dump", device, [&](ConsoleJavaProgrammer& java, const ConnectParams& params) {
    return java.DumpEventLog(params, file.c_str());
  });
}

int ConsoleUtilityDrivers::RunScreenshot(const ConnectParams& device, const std::string& mode, const std::string& file) {
  return RunJava("The screenshot", device, [&](ConsoleJavaProgrammer& java, const ConnectParams& params) {
    return java.SaveScreenshot(params, mode.c_str(), file.c_str());
  });
}

int ConsoleUtilityDrivers::RunModuleList(const ConnectParams& device, const std::string& file) {
  return RunJava("The module list", device, [&](ConsoleJavaProgrammer& java, const ConnectParams& params) {
    return java.ListModules(params, file.c_str());
  });
}

int ConsoleUtilityDrivers::RunDeviceInfo(const ConnectParams& device, const std::string& file) {
  return RunJava("The device information dump", device, [&](ConsoleJavaProgrammer& java, const ConnectParams& params) {
    return java.DumpDeviceInfo(params, file.c_str());
  });
}

int ConsoleUtilityDrivers::RunRadioSwitch(const ConnectParams& device, bool on, bool) {
  return RunJava("The radio switch", device, [&](ConsoleJavaProgrammer& java, const ConnectParams& params) {
    return java.SwitchWAFs(params, on);
  });
}

int ConsoleUtilityDrivers::RunDebugMode(const ConnectParams& device, bool on, bool) {
  return RunJava("The debug mode switch", device, [&](ConsoleJavaProgrammer& java, const ConnectParams& params) {
    return java.SetDebugMode(params, on);
  });
}

int ConsoleUtilityDrivers::RunResetToFactory(const ConnectParams& device) {
  return RunJava("The reset to factory", device, [&](ConsoleJavaProgrammer& java, const ConnectParams& params) {
    return java.ResetToFactory(params);
  });
}

// Tries the serial boot ROM if asked, and otherwise nukes the device through the ARM programmer.
// It does not call LookUpConsoleDevice, so the caller must already have named the device. The
// result is kSerialBootRomAnswered, 0 for a completed nuke, kConsoleNoDeviceList or kFailed.
int ConsoleUtilityDrivers::PrepareConsoleConnection(const ConnectParams& given, bool runIntel) {
  UsbEnumeration enumeration(access_);
  ConnectParams device = given;
  if (!CompleteGuid(access_, device)) return kConsoleNoDeviceList;
  DeviceProgrammer* intel = access_.GetIntelProgrammer();
  ConsoleArmProgrammer* arm = access_.GetArmProgrammer();
  // Starts as failure, so a missing ARM programmer or a failed nuke only has to be logged.
  int result = kFailed;
  bool nuke = true;
  // The order of the tests matters: Connect is tried only when requested and when the programmer
  // exists. If it fails, the code falls through to the nuke.
  if (runIntel && intel && intel->Connect(device, kSerialBootRom) == 0) {
    LOG_PRINT(kComponent, 10, "The device's serial boot ROM answered: the device is not nuked");
    result = kSerialBootRomAnswered;
    nuke = false;
  }
  if (nuke) {
    if (!arm) {
      LOG_PRINT(kComponent, 1, "The ARM programmer cannot be made: the device is not nuked");
    } else {
      const int nuked = arm->NukeDevice(device);
      if (nuked == 0)
        result = 0;
      else
        LOG_PRINT(kComponent, 1, "The nuke failed: %s", arm->LastError().c_str());
    }
  }
  // Both are released whichever one was used, and only after LastError has been read above.
  access_.ReleaseIntelProgrammer();
  access_.ReleaseArmProgrammer();
  return result;
}
