#pragma once
// The contract of the programmers that talk to a device below its operating
// system (ARM, serial, radio modem, licensee devices): connect, read what
// the device holds, check and plan a load, and write it. The engine makes
// each once, gives it its sink and drives it from one operation thread;
// Cancel may come from any other.

#include <cstdint>
#include <string>
#include <vector>

#include "programmers/ConnectParams.h"
#include "programmers/DeviceProgrammerSink.h"
#include "programmers/LoadProblem.h"
#include "programmers/LoaderProgress.h"

class DeviceConfig;
class DeviceModule;

// Result codes of the programmer operations.
enum ProgrammerResult : int {
  kProgrammerSuccess = 0,
  kProgrammerFailed = 2,             // lastError holds the text
  kProgrammerCancelled = 3,          // or a serial device fell silent while its configuration was read
  kProgrammerLibraryNotFound = 4,    // serial library (initialisation)
  kProgrammerLibraryUnusable = 5,    // serial library (initialisation)
  kProgrammerBusy = 6,               // another operation of the programmer still runs
  kProgrammerWrongRequest = 7,       // wrong kind, link not opened, parameters missing
  kProgrammerTimedOut = 8,           // the serial device did not answer in time
  kProgrammerNotConnected = 9,
  kProgrammerNothingToLoad = 10,     // no (or more than one) OS module of its kind, or no image
  kProgrammerBatteryLow = 11,        // too low to load the radio modem
};

class DeviceProgrammer {
 public:
  DeviceProgrammer() = default;
  virtual ~DeviceProgrammer();
  DeviceProgrammer(const DeviceProgrammer&) = delete;
  DeviceProgrammer& operator=(const DeviceProgrammer&) = delete;

  virtual void Cancel() = 0;
  // Blocks until connected, failed or timed out (each programmer has its
  // own lower bound for the time-out).
  virtual int Connect(ConnectParams params, int timeoutSeconds) = 0;
  virtual int Disconnect() = 0;
  virtual int ReadConfiguration() = 0;
  virtual int GetHardwareID(uint32_t* hardwareId) = 0;
  virtual int GetDeviceConfig(DeviceConfig& config) = 0;
  // Appends findings to result.problems.
  virtual int CheckLoad(DeviceConfig& target, LoadCheckResult& result, bool eraseAppData, bool eraseAppArea) = 0;
  // Appends the tasks Load will run and the modules it will write (not
  // owned; the list may be null).
  virtual int AddLoadTasks(DeviceConfig& target, bool eraseAppData, bool eraseAppArea, LoaderTaskList& tasks,
                           std::vector<DeviceModule*>* modules) = 0;
  // connectionLost and hint tell whether a failure looks like a lost
  // connection and what to advise the user.
  virtual int Load(DeviceConfig& target, bool eraseAppData, bool eraseAppArea, bool* connectionLost,
                   std::string* hint) = 0;
  // 2 (not available) unless a programmer knows the companion version; the
  // out-value is then left alone.
  virtual int GetCompanionVersion(uint32_t* version);

  // Not owned; set by the engine right after it made the programmer. Every
  // report is skipped while it is null.
  DeviceProgrammerSink* sink = nullptr;
  // Text of the last failed device operation, with the programmer's code
  // suffix.
  std::string lastError;
};

// The code suffixes the programmers append to their error texts so that
// support can read the code back.
enum class ErrorSuffixStyle {
  Arm,     // " [A:0x%08X]"
  Radio,   // " [P:0x%08X]"
  Serial,  // " [I:%08X]"
  Java,    // " [J:0x%08X]"
};
std::string FormatErrorSuffix(ErrorSuffixStyle style, uint32_t code);
