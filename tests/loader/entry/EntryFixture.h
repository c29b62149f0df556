/*
 * Replaces the wizards, dialogs, servers and device commands that the entry would start with
 * recorders, which write down how they were called and answer with values set beforehand. A test
 * sets the answers, calls RunEntry, and then compares the status, the recorded calls, the
 * invocation modes and the log. The recorders append and do not clear themselves, so a test that
 * runs the entry more than once clears the vectors it compares. Engines are built through
 * makeEngine, which a test may replace to look at the arguments.
 */
#pragma once
// Runs the program entry in the test process with recording front ends,
// utility runners and message boxes, and collects the component log's
// lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/system/DesktopComponents.h"
#include "loader/engine/Loader.h"
#include "loader/entry/LoaderEntry.h"
#include "loader/support/EngineFakes.h"
#include "logging/clogger/CLogger.h"
#include "platform/devmgr/DeviceManagerInstallation.h"
#include "platform/threading/MessageQueue.h"

namespace entry_test {

extern const char* const kStandInProgram;

// The wizards and the device switch leave their result in engine.finalResult, because their return
// value is void or means something else. The servers, the dialogs and the html front end return
// theirs directly.
class RecordingFrontEnds : public LoaderFrontEnds {
 public:
  std::vector<std::string> calls;
  int wizardResult = 0;  // stored as the engine's final result
  int serverResult = 0;
  int versionCheckAnswer = 0;
  // With 1 a run that names a device, such as "/USB", goes on to the wizard; without one it ends
  // with status 67.
  int updateAnswer = 1;
  bool hostAvailable = false;
  // Unlike a wizard's result, this number has to come back unchanged as the process status.
  int launchResult = 77;
  bool switchAsksForLoader = false;
  // Read from the engine during the call, for example 2 for a plain "/USB" run and 3 for
  // "/nonmodal". The html front end and the two version check dialogs add nothing here.
  std::vector<int> modesSeen;
  // A copy that outlives the call, but its caption pointer does not; read lastCaption instead.
  WizardOptions lastWizard;
  std::string lastCaption;  // the caption lives only during the call
  // The modeless wizard posts these messages and then WM_QUIT.
  std::vector<UINT> modelessMessages;
  std::vector<UINT> pretranslated;
  // Sees what the update dialog would list.
  std::function<void(VersionCheckPackages&)> onUpdateDialog;

  // "built", the front end's call, "ending".
  std::vector<std::string> engineEvents;
  void EngineBuilt(Loader&, const LoaderSettings&) override { engineEvents.push_back("built"); }
  void EngineEnding() override { engineEvents.push_back("ending"); }
  bool IsHostAvailable() override { return hostAvailable; }
  int LaunchExt(Loader&, const LoaderSettings&, const std::string& line) override {
    calls.push_back("html " + line);
    engineEvents.push_back("html");
    return launchResult;
  }
  // The flags become words: "vercheck forced" when no configuration was saved and the load is
  // forced, "vercheck saved" when the entry passes a saved one. The saved configuration is only
  // tested for null.
  int RunVersionCheckDialog(Loader&, bool forcedLoad, const DeviceConfig* saved) override {
    calls.push_back(std::string("vercheck") + (forcedLoad ? " forced" : "") + (saved ? " saved" : ""));
    return versionCheckAnswer;
  }
  int RunUpdateDialog(VersionCheckPackages& packages, int declined, const std::string&) override {
    calls.push_back("update " + std::to_string(declined));
    // The hook runs before the answer is returned, while the entry still holds the packages, so it
    // can walk the database.
    if (onUpdateDialog) onUpdateDialog(packages);
    return updateAnswer;
  }
  void RunLoaderWizard(Loader& engine, const WizardOptions& options) override {
    // The forced load form wins: options with both flags set are recorded as "forced wizard".
    calls.push_back(options.forcedLoadForm ? "forced wizard" : options.afterDeviceSwitch ? "wizard after switch"
                                                                                           : "wizard");
    lastWizard = options;
    // A null caption is stored as empty text, since a std::string must not be built from null.
    lastCaption = options.caption ? options.caption : "";
    modesSeen.push_back(engine.GetInvocationMode());
    engine.finalResult = wizardResult;
  }
  bool CreateModelessLoaderWizard(Loader& engine, const WizardOptions& options) override {
    calls.push_back("modeless wizard");
    lastWizard = options;
    modesSeen.push_back(engine.GetInvocationMode());
    engine.finalResult = wizardResult;
    // A thread without a message queue cannot receive posted thread messages, so the queue has to
    // exist before the loop below.
    platform::MakeThreadMessageQueue();
    for (UINT message : modelessMessages) win::PostThreadMessageW(CurrentThreadId(), message, 0, 0);
    // Ends the entry's message loop, which starts after this function returns; without it the run
    // would go on waiting for messages.
    win::PostQuitMessage(0);
    return true;
  }
  bool PreTranslateWizardMessage(const win::MSG& message) override {
    pretranslated.push_back(message.message);
    return true;
  }
  // Two answers leave here: the result through the engine, and the return value, which decides
  // whether the loader wizard opens after the switch.
  bool RunDeviceSwitchWizard(Loader& engine, const DeviceSwitchOptions& options) override {
    calls.push_back("switch " + std::to_string(options.kind));
    modesSeen.push_back(engine.GetInvocationMode());
    engine.finalResult = wizardResult;
    return switchAsksForLoader;
  }
  int RunForceLoadServer(Loader& engine, const std::string& connect) override {
    calls.push_back("forceload server " + connect);
    modesSeen.push_back(engine.GetInvocationMode());
    return serverResult;
  }
  int RunRpcServer(Loader& engine, const RpcServerOptions& options) override {
    calls.push_back("rpc server " + options.connectString + " " + std::to_string(options.clientProcessId));
    modesSeen.push_back(engine.GetInvocationMode());
    return serverResult;
  }

  static DWORD CurrentThreadId();
};

// Every runner goes through Record, so a test can tell which command ran by its text, which device
// it got, and whether the result 42 arrives as it should.
class RecordingUtilities : public ConsoleUtilityRunners {
 public:
  std::vector<std::string> calls;
  ConnectParams device;
  int result = 42;

  // Keeps the device of the latest call only, while calls grows with each one.
  int Record(const std::string& call, const ConnectParams& d) {
    calls.push_back(call);
    device = d;
    return result;
  }
  // The recorded words follow the command line, not the method names: "dump" here, "dir" for the
  // module list and "nuke" for the console connection.
  int RunArmCommand(const ConnectParams& d, const std::string& file) override { return Record("dump " + file, d); }
  int RunEventLogDump(const ConnectParams& d, const std::string& file) override {
    return Record("eventlog " + file, d);
  }
  int RunScreenshot(const ConnectParams& d, const std::string& mode, const std::string& file) override {
    return Record("screenshot " + mode + " " + file, d);
  }
  int RunModuleList(const ConnectParams& d, const std::string& file) override { return Record("dir " + file, d); }
  int RunDeviceInfo(const ConnectParams& d, const std::string& file) override {
    return Record("deviceinfo " + file, d);
  }
  // The two flags are recorded independently, so neither gives "radio" and both give "radio on
  // off".
  int RunRadioSwitch(const ConnectParams& d, bool on, bool off) override {
    return Record(std::string("radio") + (on ? " on" : "") + (off ? " off" : ""), d);
  }
  int RunDebugMode(const ConnectParams& d, bool on, bool off) override {
    return Record(std::string("debugmode") + (on ? " on" : "") + (off ? " off" : ""), d);
  }
  int RunResetToFactory(const ConnectParams& d) override { return Record("reset", d); }
  int PrepareConsoleConnection(const ConnectParams& d, bool runIntel) override {
    return Record(runIntel ? "nuke intel" : "nuke", d);
  }
};

// A derived fixture calls this SetUp first and then changes services; a test may also swap a
// single service before RunEntry, as with services.frontEnds.
class EntryFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs "Loader" with the arguments; the process status.
  int RunEntry(std::vector<std::string> arguments, const char* program = "Loader");

  bool Logged(const std::string& text) const;
  std::vector<std::string> LogLines() const;
  // Files ending in ".log" below the folder.
  static std::vector<std::string> LogFilesIn(const std::string& folder);
  // LOADER_HOME must be set in the environment, because getenv gives null for an unset variable
  // and a string cannot be built from that.
  std::string Home() const { return std::getenv("LOADER_HOME"); }

  RecordingFrontEnds frontEnds;
  RecordingUtilities utilities;
  LoaderEntryServices services;
  std::vector<std::string> boxes;  // text of each message box
  // Does not depend on makeEngine doing the counting: a test that replaces it without touching
  // this number still expects 1 after one run.
  int engines = 0;
  EngineTestRig rig;
  // Builds the engine on the rig unless a test replaces it.
  std::function<std::unique_ptr<Loader>(const Loader::Arguments&)> makeEngine;

 private:
  // Static, to fit the log's listener form of a plain function plus a context pointer that carries
  // the receiver.
  static void Listen(void* context, int32_t priority, const char* message);
  // Mutable, so that const members such as Logged and LogLines can lock it.
  mutable std::mutex linesLock_;
  std::vector<std::string> lines_;
};

}  // namespace entry_test
