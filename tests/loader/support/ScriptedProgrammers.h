/*
 * Plays the device programmers for engine tests by following data the test sets up in advance. A
 * ScriptedProgrammerSet owns the journal and the programmers, and hands them to the engine through
 * the ProgrammerSet interface. The native and Java programmers both pass Connect to a
 * ScriptedConnection, which asks its sink, reports progress and then ends as its script says. The
 * other calls mostly write a journal line and return a value from a public field. A test fills
 * those fields first, lets the engine run, then reads the journal and the recorded answers.
 */
#pragma once
// Scripted programmers for engine tests. Each connect plays its script:
// password requests through the sink (the answers are kept), progress
// texts, then a result, a throw, or a block until the test lets it go.
// Every call goes into one journal shared by the whole set.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/threads/SyncEvent.h"
#include "logging/crash/StructuredException.h"
#include "loader/engine/ProgrammerSet.h"

// One mutex covers every access, so a programmer can add lines on one thread while the test reads
// on another.
class CallJournal {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(line);
  }
  // Returns a copy, because a reference would be read after the lock is released.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }
  // Matches only at the start of a line: "Java Connect" finds "Java Connect kind 1 timeout 5" but
  // not a line with those words further on. An empty journal gives false.
  bool Contains(const std::string& prefix) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& line : lines_)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// How a connect behaves. Connect takes 0 as success, so a test that wants a working device must
// set `result` or queue a 0 in `results`.
struct ConnectScript {
  int result = kProgrammerFailed;
  uint32_t hardwareId = 0;
  // When not 0, GetVendorID returns this code and hands out 0 in place of vendorId.
  int vendorResult = 0;
  uint32_t vendorId = 0;
  std::vector<PasswordRequest> passwordRequests;
  std::vector<std::string> progressTexts;  // sent as step i+1 of n
  // Checked after the block and before `raises`, so it wins when both are set. Neither a throw nor
  // a raise uses up an entry of `results`.
  bool throws = false;
  uint32_t raises = 0;  // a processor fault code raised on purpose
  bool blocks = false;  // until Unblock
  // Results of successive connects before `result` answers every later one.
  std::deque<int> results;
};

// --- Load results, load checks and the reboot effect ---

// One Load: its result, whether the failure looks like a lost connection
// (the prompt flag), the hint text, and what happens to the device while
// it loads (the reboot effect, say).
struct LoadScript {
  int result = 0;
  bool connectionLost = false;
  std::string hint;
  // Runs before Load fills its outputs and returns, so the device has already changed when the
  // caller sees the result.
  std::function<void()> effect;
};

// One CheckLoad: its result and the problems it appends.
struct CheckScript {
  int result = 0;
  std::vector<LoadProblem> problems;
  // Replaces the value in the check result, so the default 0 overwrites what was there; the
  // problems are appended instead.
  int neededAppSectors = 0;
};

// The connect behaviour both kinds of scripted programmer share.
class ScriptedConnection {
 public:
  // The journal is held by reference and must outlive the connection.
  ScriptedConnection(std::string name, CallJournal& journal) : name(std::move(name)), journal(journal), gate(true, false), entered(true, false) {}

  // Journals first, so an attempt that later blocks or throws still shows up. Then come the
  // passwords, the progress texts, the `entered` signal, the block, the throw, the raise and last
  // the result.
  int Connect(DeviceProgrammerSink* sink, const ConnectParams& params, int timeoutSeconds) {
    journal.Add(name + " Connect kind " + std::to_string(params.kind) + " timeout " + std::to_string(timeoutSeconds));
    for (const PasswordRequest& request : script.passwordRequests) {
      // The sink is called without holding `lock`, so its handler may call Answers() without a
      // deadlock. Without a sink the request still records an answer, an empty optional.
      const char* answer = sink ? sink->OnPasswordRequired(request) : nullptr;
      std::lock_guard<std::mutex> hold(lock);
      answers.push_back(answer ? std::optional<std::string>(answer) : std::nullopt);
    }
    int step = 0;
    for (const std::string& text : script.progressTexts) {
      // Counted before it is sent, so three texts arrive as 1 of 3, 2 of 3 and 3 of 3.
      ++step;
      if (sink) {
        bool goOn = sink->OnProgressText(text.c_str(), step, static_cast<int>(script.progressTexts.size()));
        std::lock_guard<std::mutex> hold(lock);
        // The answer is only recorded. A false does not end the connect, and the remaining texts
        // are still sent.
        progressAnswers.push_back(goOn);
      }
    }
    // Set before the block, so a test can wait for `entered` and know that all passwords and
    // progress texts are done before it acts.
    entered.Set();
    // Only the gate ends this wait. Cancel just writes a journal line, so a test with `blocks` set
    // must call Unblock or the connecting thread stays here.
    if (script.blocks) gate.Wait(UINT64_MAX);
    if (script.throws) throw std::runtime_error("scripted failure");
    if (script.raises) RaiseStructuredException(script.raises);
    // With results {5, 0} and result 7, successive connects return 5, 0, 7, 7 and so on.
    int result = script.result;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!script.results.empty()) {
        result = script.results.front();
        script.results.pop_front();
      }
    }
    // Nothing here sets it back: a later failed connect or a Disconnect leaves it true.
    if (result == 0) connected = true;
    return result;
  }
  void Unblock() { gate.Set(); }
  std::vector<std::optional<std::string>> Answers() {
    std::lock_guard<std::mutex> hold(lock);
    return answers;
  }
  std::vector<bool> ProgressAnswers() {
    std::lock_guard<std::mutex> hold(lock);
    return progressAnswers;
  }

  std::string name;
  CallJournal& journal;
  ConnectScript script;
  SyncEvent gate;
  SyncEvent entered;  // set once a connect reached its end (or its block)
  bool connected = false;
  // Guards `answers`, `progressAnswers` and the `results` queue inside the script. Connect reads
  // the rest of the script without it, so set those fields before a connect starts.
  std::mutex lock;
  // One entry for each password request, in order. An empty optional means a null answer or no
  // sink, which keeps it apart from an empty string.
  std::vector<std::optional<std::string>> answers;
  std::vector<bool> progressAnswers;
};

// Serves for the Intel, ARM, built-in and radio kinds, which differ only in the name that starts
// their journal lines. The sink it passes on is inherited from the base class.
class ScriptedProgrammer : public DeviceProgrammer {
 public:
  ScriptedProgrammer(const std::string& name, CallJournal& journal) : connection(name, journal) {}

  void Cancel() override { connection.journal.Add(connection.name + " Cancel"); }
  int Connect(ConnectParams params, int timeoutSeconds) override {
    return connection.Connect(sink, params, timeoutSeconds);
  }
  int Disconnect() override {
    connection.journal.Add(connection.name + " Disconnect");
    return 0;
  }
  int ReadConfiguration() override {
    connection.journal.Add(connection.name + " ReadConfiguration");
    return readResult;
  }
  int GetHardwareID(uint32_t* hardwareId) override {
    connection.journal.Add(connection.name + " GetHardwareID");
    *hardwareId = connection.script.hardwareId;
    return 0;
  }
  // Leaves the configuration as it came unless the test supplied `fill`.
  int GetDeviceConfig(DeviceConfig& config) override {
    connection.journal.Add(connection.name + " GetDeviceConfig");
    if (fill) fill(config);
    return 0;
  }
  // Appends one task for each id in `loadTasks` behind those already in the list; the flags and
  // the configuration have no influence.
  int AddLoadTasks(DeviceConfig&, bool, bool, LoaderTaskList& tasks, std::vector<DeviceModule*>*) override {
    connection.journal.Add(connection.name + " AddLoadTasks");
    for (int id : loadTasks) tasks.push_back(LoaderTask{id, 0});
    return 0;
  }
  int CheckLoad(DeviceConfig&, LoadCheckResult& result, bool, bool) override {
    connection.journal.Add(connection.name + " CheckLoad");
    // Copies the front entry before it is popped. With an empty queue, a default script reports
    // result 0, no problems and 0 sectors.
    CheckScript next = checks.empty() ? CheckScript() : checks.front();
    if (!checks.empty()) checks.pop_front();
    result.problems.insert(result.problems.end(), next.problems.begin(), next.problems.end());
    result.neededAppSectors = next.neededAppSectors;
    return next.result;
  }
  int Load(DeviceConfig&, bool eraseAppData, bool eraseAppArea, bool* connectionLost, std::string* hint) override {
    // The flags print as 0 or 1, so erasing only the data on the ARM programmer gives "ARM Load 1
    // 0".
    connection.journal.Add(connection.name + " Load " + std::to_string(eraseAppData) + " " +
                           std::to_string(eraseAppArea));
    // Copied and popped before the effect runs, so an effect may queue further loads without
    // disturbing this one.
    LoadScript next = loads.empty() ? LoadScript() : loads.front();
    if (!loads.empty()) loads.pop_front();
    if (next.effect) next.effect();
    // Both outputs are optional, and are written on success as well as on failure.
    if (connectionLost) *connectionLost = next.connectionLost;
    if (hint) *hint = next.hint;
    return next.result;
  }

  ScriptedConnection connection;
  // Successive loads and checks; an empty script succeeds.
  std::deque<LoadScript> loads;
  // Each CheckLoad uses up one entry from the front.
  std::deque<CheckScript> checks;
  // Read and plan scripts.
  int readResult = 0;
  std::function<void(DeviceConfig&)> fill;
  std::vector<int> loadTasks;
};

// The Java side keeps its own sink, set through SetSink, and has hooks that run in the middle of a
// call so that a test can change the device state there.
class ScriptedJavaProgrammer : public JavaVmProgrammer {
 public:
  explicit ScriptedJavaProgrammer(CallJournal& journal) : connection("Java", journal) {}

  void SetSink(DeviceProgrammerSink* newSink) override { sink = newSink; }
  const std::string& LastError() override { return lastError; }
  int Connect(ConnectParams params, int timeoutSeconds) override {
    return connection.Connect(sink, params, timeoutSeconds);
  }
  int Disconnect() override {
    connection.journal.Add("Java Disconnect");
    return 0;
  }
  int GetHardwareID(uint32_t* hardwareId) override {
    connection.journal.Add("Java GetHardwareID");
    *hardwareId = connection.script.hardwareId;
    return 0;
  }
  int GetVendorID(uint32_t* vendorId) override {
    connection.journal.Add("Java GetVendorID");
    *vendorId = connection.script.vendorResult == 0 ? connection.script.vendorId : 0;
    return connection.script.vendorResult;
  }
  // Writes the version only on success. The default result 2 leaves the caller's variable
  // untouched, and the call is not journaled.
  int GetVandrelVersion(uint32_t* version) override {
    if (vandrelResult == 0) *version = vandrelVersion;
    return vandrelResult;
  }
  // Only the result is scripted; none of the outputs is written, even when the result is set to 0.
  int GetDeviceIdentity(ModuleVersion*, const uint8_t**, uint32_t*, const uint8_t**, uint32_t*) override {
    return identityResult;
  }
  int ReadConfiguration() override {
    connection.journal.Add("Java ReadConfiguration");
    // Runs before `readResult` is read, so the hook can still change what this call returns.
    if (onRead) onRead();
    return readResult;
  }
  int FillDeviceConfig(DeviceConfig& config) override {
    if (fill) fill(config);
    return 0;
  }
  int DownloadOTAModules(DeviceConfig&) override {
    connection.journal.Add("Java DownloadOTAModules");
    return otaResult;
  }
  int ValidateLoad(DeviceConfig& config, std::vector<LoadProblem>& problems, bool, bool, PackageDB&) override {
    // The fixed problems go in first, so `onValidate` sees them in the list and may add to or edit
    // it.
    problems.insert(problems.end(), validateProblems.begin(), validateProblems.end());
    if (onValidate) onValidate(config, problems);
    return 0;
  }
  int BuildLoadLists(DeviceConfig&, bool, bool, LoaderTaskList& tasks, PackageDB&, ModuleList*) override {
    for (int id : buildTasks) tasks.push_back(LoaderTask{id, 0});
    return 0;
  }
  // Plays the next scripted result (0 once they are used up).
  int WriteConfiguration(DeviceConfig&, bool applicationDataErased, bool applicationAreaErased, std::string&,
                         PackageDB&, bool* prompt, std::string* hint) override {
    connection.journal.Add("Java WriteConfiguration data " + std::to_string(applicationDataErased) + " area " +
                           std::to_string(applicationAreaErased));
    // Runs whatever the write then answers, so a failing write can still have erased data or
    // rebooted the device. The result is picked afterwards, so the hook may also change
    // `writeResults`.
    if (onWrite) onWrite(applicationDataErased, applicationAreaErased);
    int answer = 0;
    if (!writeResults.empty()) {
      answer = writeResults.front();
      writeResults.erase(writeResults.begin());
    }
    // Prompt and hint are touched only on failure, unlike in ScriptedProgrammer::Load; after a
    // success the caller keeps its own values.
    if (answer != 0 && prompt) *prompt = writePrompt;
    if (answer != 0 && hint) *hint = writeHint;
    return answer;
  }
  bool ResetToFactory(const ConnectParams& params) override {
    connection.journal.Add("Java ResetToFactory kind " + std::to_string(params.kind));
    if (resetThrows) throw std::runtime_error("scripted failure");
    return resetResult;
  }
  bool IsRadioOn() override {
    connection.journal.Add("Java IsRadioOn");
    return radioOn;
  }
  // Off stores `activeRadios`; on records the set it was given.
  int SetRadioState(bool on, uint32_t* mask) override {
    // When switching off, the mask is an output with nothing to log yet, so the line reads "Java
    // SetRadioState 0 0". Switching on with mask 5 gives "Java SetRadioState 1 5".
    connection.journal.Add(std::string("Java SetRadioState ") + (on ? "1 " : "0 ") +
                           std::to_string(on && mask ? *mask : 0));
    // A scripted failure changes neither the radio state nor the mask.
    if (radioStateResult == 0) {
      if (!on && mask) *mask = activeRadios;
      radioOn = on;
    }
    return radioStateResult;
  }
  int WipeDevice(bool purgeData, bool deleteModules) override {
    connection.journal.Add("Java WipeDevice " + std::to_string(purgeData) + " " + std::to_string(deleteModules));
    return wipeResult;
  }

  DeviceProgrammerSink* sink = nullptr;
  std::string lastError;
  ScriptedConnection connection;
  // Read, plan and load scripts.
  int readResult = 0;
  std::function<void()> onRead;
  std::function<void(DeviceConfig&)> fill;
  int identityResult = 2;
  int vandrelResult = 2;
  uint32_t vandrelVersion = 0;
  int wipeResult = 0;
  int otaResult = 0;
  std::vector<LoadProblem> validateProblems;
  // Problems that depend on the configuration checked, after those above.
  std::function<void(DeviceConfig&, std::vector<LoadProblem>&)> onValidate;
  std::vector<int> buildTasks;
  std::vector<int> writeResults;
  // What the device goes through while it is written (the erase of its
  // data, a reboot).
  std::function<void(bool dataErased, bool areaErased)> onWrite;
  bool writePrompt = false;
  std::string writeHint;
  // Security wipe, radios and wipe.
  bool resetResult = true;
  bool resetThrows = false;
  bool radioOn = true;
  uint32_t activeRadios = 0x5;
  int radioStateResult = 0;
};

// One scripted programmer of each kind; a kind can be left out (null).
class ScriptedProgrammerSet : public ProgrammerSet {
 public:
  ScriptedProgrammerSet()
      : intel("Intel", journal), arm("ARM", journal), builtIn("BuiltIn", journal), radio("Radio", journal),
        java(journal) {}

  // A kind that is left out gives null here, but its object still exists, so a test can go on
  // setting or reading its fields.
  DeviceProgrammer* Intel() override { return withIntel ? &intel : nullptr; }
  DeviceProgrammer* Arm() override { return withArm ? &arm : nullptr; }
  DeviceProgrammer* BuiltIn() override { return withBuiltIn ? &builtIn : nullptr; }
  JavaVmProgrammer* Java() override { return withJava ? &java : nullptr; }
  DeviceProgrammer* Radio() override { return withRadio ? &radio : nullptr; }
  void Release() override { journal.Add("Release"); }

  // Finds the programmer by address. Only ARM and built-in answer from their scripts; for others
  // it returns 2, writes no journal line and leaves vendorId alone.
  int GetVendorID(DeviceProgrammer* programmer, uint32_t* vendorId) override {
    for (ScriptedProgrammer* which : {&arm, &builtIn}) {
      if (programmer != which) continue;
      journal.Add(which->connection.name + " GetVendorID");
      *vendorId = which->connection.script.vendorResult == 0 ? which->connection.script.vendorId : 0;
      return which->connection.script.vendorResult;
    }
    return 2;
  }
  void SetDeviceIdentity(DeviceProgrammer* programmer, uint32_t hardwareId, uint32_t vendorId, const ModuleVersion&,
                         const uint8_t*, uint32_t, const uint8_t*, uint32_t) override {
    // The longest line, for BuiltIn with two eight-digit numbers, is 63 characters, so it fits.
    char line[96];
    std::snprintf(line, sizeof line, "SetDeviceIdentity %s hardware 0x%X vendor 0x%X",
                  programmer == &arm ? "ARM" : programmer == &builtIn ? "BuiltIn" : "other", hardwareId, vendorId);
    journal.Add(line);
  }
  int EraseIntelDevice(bool eraseAppData, bool eraseAppArea) override {
    journal.Add("EraseIntelDevice data " + std::to_string(eraseAppData) + " area " + std::to_string(eraseAppArea));
    return eraseResult;
  }
  void SetRadioVersionFromJVM(uint32_t version) override { journal.Add("SetVersionFromJVM " + std::to_string(version)); }
  bool IsRadioUpdateNeeded(DeviceConfig&) override { return radioUpdateNeeded; }
  int AddRadioTasks(DeviceConfig&, bool, LoaderTaskList& tasks, std::vector<DeviceModule*>*) override {
    for (int id : radioTasks) tasks.push_back(LoaderTask{id, 0});
    return 0;
  }

  // Whether any programmer was asked to connect.
  bool Tried(const std::string& name) const { return journal.Contains(name + " Connect"); }

  // Must stay declared above the programmers. Members are built in this order and destroyed in
  // reverse, so the journal exists for as long as they refer to it.
  CallJournal journal;
  ScriptedProgrammer intel, arm, builtIn, radio;
  ScriptedJavaProgrammer java;
  // Cleared by a test to make the matching getter return null.
  bool withIntel = true, withArm = true, withBuiltIn = true, withJava = true, withRadio = true;
  // Scripts of the kind-specific calls.
  int eraseResult = 0;
  bool radioUpdateNeeded = false;
  std::vector<int> radioTasks;
};
