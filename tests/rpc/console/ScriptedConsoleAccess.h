/*
 * Lets a test script results beforehand, run console code against one access object, and
 * afterwards compare what the journal holds. The access object owns that journal and passes it by
 * reference to its programmers, so lines from different programmers keep their relative order. A
 * programmer stores the sink it is given and calls back through it from inside an operation,
 * before that operation returns its scripted result. The Get calls hand out pointers to members,
 * so a Release frees nothing and only leaves a line.
 */
#pragma once
// The console modes' outside world for tests: the fake device monitor and
// scripted ARM, Java VM and serial programmers, every call in one journal.

#include <memory>
#include <string>

#include "device_config/DeviceConfig.h"
#include "loader/support/EngineFakes.h"
#include "rpc/console/ConsoleDeviceAccess.h"

namespace console_test {

// Narrows unit by unit, which is right only for ASCII text such as a GUID's.
inline std::string GuidText(const std::u16string& guid) { return std::string(guid.begin(), guid.end()); }

// The quotes keep an empty GUID visible: the line then ends in guid ''.
inline std::string DeviceText(const ConnectParams& params) {
  return "kind " + std::to_string(params.kind) + " pin " + PinText(params.pin) + " guid '" +
         GuidText(params.deviceGuid) + "'";
}

// Plays a password request through the sink, when scripted, before it
// answers.
struct OperationScript {
  bool result = true;
  bool askPassword = false;
  PasswordRequest request;
  std::string progressText;  // sent as (1, 2) when not empty
};

class ScriptedJava : public ConsoleJavaProgrammer {
 public:
  explicit ScriptedJava(CallJournal& journal) : journal_(journal) {}
  void SetSink(DeviceProgrammerSink* newSink) override {
    journal_.Add(newSink ? "Java SetSink" : "Java SetSink null");
    // Kept as a plain pointer and used by Play, so the sink must live until another SetSink
    // replaces it.
    sink = newSink;
  }
  bool DumpEventLog(const ConnectParams& p, const char* file) override { return Play("DumpEventLog", p, file); }
  bool SaveScreenshot(const ConnectParams& p, const char* mode, const char* file) override {
    return Play(std::string("SaveScreenshot ") + mode, p, file);
  }
  bool ListModules(const ConnectParams& p, const char* file) override { return Play("ListModules", p, file); }
  bool DumpDeviceInfo(const ConnectParams& p, const char* file) override { return Play("DumpDeviceInfo", p, file); }
  // The switch position becomes part of the operation's name, and the empty file argument leaves
  // nothing after the device text.
  bool SwitchWAFs(const ConnectParams& p, bool on) override { return Play(on ? "SwitchWAFs on" : "SwitchWAFs off", p, ""); }
  bool SetDebugMode(const ConnectParams& p, bool on) override {
    return Play(on ? "SetDebugMode on" : "SetDebugMode off", p, "");
  }
  bool ResetToFactory(const ConnectParams& p) override { return Play("ResetToFactory", p, ""); }
  std::string LastError() override { return lastError; }

  OperationScript script;
  std::string lastError;
  DeviceProgrammerSink* sink = nullptr;
  // The very pointer the sink returned, null included; it is good only as long as the sink keeps
  // its buffer. answerText is the copy taken at once, with "(none)" standing for null.
  const char* answer = nullptr;
  std::string answerText;

 private:
  // Each Java operation ends here. The line is journaled first, so it stands before anything the
  // sink's callbacks add; then come progress and the password request. The scripted result is
  // returned whatever the password answer was.
  bool Play(const std::string& what, const ConnectParams& params, const std::string& file) {
    journal_.Add("Java " + what + " " + DeviceText(params) + (file.empty() ? "" : " " + file));
    if (sink && !script.progressText.empty()) sink->OnProgressText(script.progressText.c_str(), 1, 2);
    if (sink && script.askPassword) {
      answer = sink->OnPasswordRequired(script.request);
      answerText = answer ? answer : "(none)";
    }
    return script.result;
  }
  CallJournal& journal_;
};

class ScriptedArm : public ConsoleArmProgrammer {
 public:
  explicit ScriptedArm(CallJournal& journal) : journal_(journal) {}
  void SetSink(DeviceProgrammerSink* newSink) override {
    journal_.Add(newSink ? "ARM SetSink" : "ARM SetSink null");
    sink = newSink;
  }
  int NukeDevice(const ConnectParams& params) override {
    journal_.Add("ARM NukeDevice " + DeviceText(params));
    return nukeResult;
  }
  int SaveFileSystem(const ConnectParams& params, const std::string& path) override {
    journal_.Add("ARM SaveFileSystem " + DeviceText(params) + " " + path);
    // Sent whenever a sink is set, even if dumpResult then reports something other than 0; the
    // Java programmer sends progress only when its script has a text.
    if (sink) sink->OnProgressText("Saving File System", 1, 2);
    return dumpResult;
  }
  std::string LastError() override { return lastError; }

  int nukeResult = 0;
  int dumpResult = 0;
  std::string lastError;
  DeviceProgrammerSink* sink = nullptr;

 private:
  CallJournal& journal_;
};

class ScriptedConsoleAccess : public ConsoleDeviceAccess {
 public:
  ScriptedConsoleAccess() : monitor(std::make_shared<MonitorState>()), java(journal), arm(journal), intel("Intel", journal) {}

  void InitializeUsbEnumeration() override { journal.Add("USB Initialize"); }
  void FinalizeUsbEnumeration() override { journal.Add("USB Finalize"); }
  int32_t CreateDeviceMonitor(desktop_device_connection::IDeviceMonitor** made) override {
    journal.Add("Monitor create");
    *made = nullptr;
    // A non-zero result leaves the caller with a null monitor. Otherwise each call makes a new
    // monitor over the same shared state, which the test goes on reaching through `monitor`.
    if (monitor->createResult != 0) return monitor->createResult;
    *made = new FakeDeviceMonitor(monitor);
    return 0;
  }
  ConsoleArmProgrammer* GetArmProgrammer() override {
    journal.Add("ARM Get");
    // The request is in the journal even when null is returned, so a test can tell a programmer
    // that was missing from one that was not asked for.
    return armMissing ? nullptr : &arm;
  }
  void ReleaseArmProgrammer() override { journal.Add("ARM Release"); }
  ConsoleJavaProgrammer* GetJavaProgrammer() override {
    journal.Add("Java Get");
    return javaMissing ? nullptr : &java;
  }
  void ReleaseJavaProgrammer() override { journal.Add("Java Release"); }
  DeviceProgrammer* GetIntelProgrammer() override {
    journal.Add("Intel Get");
    return intelMissing ? nullptr : &intel;
  }
  void ReleaseIntelProgrammer() override { journal.Add("Intel Release"); }

  // Journal lines that begin with `prefix`, in order.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    // With start position 0, rfind can match only at the beginning: "ARM" finds "ARM Get" but no
    // line that has ARM further in.
    for (const std::string& line : journal.Lines())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  // Must stay declared before the programmers: members are built in declaration order, and each
  // programmer binds a reference to the journal in its constructor.
  CallJournal journal;
  std::shared_ptr<MonitorState> monitor;
  ScriptedJava java;
  ScriptedArm arm;
  ScriptedProgrammer intel;
  bool armMissing = false, javaMissing = false, intelMissing = false;
};

}  // namespace console_test
