// Configuration writes against a simulated device: the module erases and
// loads with the device's refusals, the report, the groups.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_config/LogCapture.h"
#include "platform/devsim/java/JavaVmDevice.h"
#include "programmers/java/JavaPlanFixture.h"

namespace {

using java_plan::GroupSpec;
using java_plan::kDevice;
using java_plan::MakeGroup;
using Strings = std::vector<std::string>;

devsim::CodSpec Cod(const std::string& name, const std::string& version = "1.0") {
  devsim::CodSpec spec;
  spec.name = name;
  spec.version = version;
  return spec;
}

// Refuses progress while the named module is in transfer.
class RefusingSink : public RecordingProgrammerSink {
 public:
  // The name is stored with its quotes and ".cod", the way the progress text shows it, so "b"
  // cannot match a module whose name merely contains that letter.
  explicit RefusingSink(std::string module) : module_("\"" + std::move(module) + ".cod\"") {}
  bool OnProgress(std::unique_ptr<LoaderProgress> progress) override {
    // The answer has to be worked out before the progress object is moved into the base class,
    // because the pointer is null afterwards. The refused step is still recorded.
    bool refuse = progress->subTaskMessage.find(module_) != std::string::npos;
    RecordingProgrammerSink::OnProgress(std::move(progress));
    return !refuse;
  }

 private:
  std::string module_;
};

class JavaWrite : public java_plan::JavaPlanFixture {
 protected:
  std::string Text(UINT id) {
    std::string text;
    LoadResourceString(id, &text);
    return text;
  }
  // Clearing the journal first limits Sent and CountSent to the frames of this write. The report,
  // message and couldNotConnect members are not reset, so a second write in one test starts with
  // what the first one left.
  int Write(bool applicationAreaErased = false) {
    devsim::ClearJavaFrameJournal(kDevice);
    return programmer->WriteConfiguration(target, false, applicationAreaErased, report, packages, &couldNotConnect,
                                          &message);
  }
  // The commands the host sent since the write began.
  Strings Sent() {
    Strings commands;
    for (const devsim::JavaFrameRecord& frame : devsim::JavaFrameJournal(kDevice))
      if (!frame.toHost) commands.push_back(std::to_string(frame.command));
    return commands;
  }
  int CountSent(const std::string& command) {
    Strings sent = Sent();
    return static_cast<int>(std::count(sent.begin(), sent.end(), command));
  }
  // Reads the modules from the simulated device's own state and not from the programmer, so it
  // shows what was really stored. Sorting frees the expectations from storage order.
  Strings DeviceModules() {
    Strings names;
    devsim::JavaVmState state(kDevice);
    for (const devsim::JavaModule& module : state.Modules()) names.push_back(module.facts.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  Strings DeviceGroups() {
    Strings names;
    devsim::JavaVmState state(kDevice);
    for (const devsim::JavaGroup& group : state.Groups()) names.push_back(group.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  void Answer(std::vector<int64_t> triples) { AddFault(device, devsim::kFaultJavaAnswer, std::move(triples)); }
  // The pairs lie flat in one list. For loads the first number is the position of the load,
  // counted from 1; for deletes it is the module's handle. The second is the verdict, so {3, 109}
  // answers the third load with 109.
  void Verdicts(const char* kind, std::vector<int64_t> pairs) { AddFault(device, kind, std::move(pairs)); }
  // Rebuilds one report section exactly: the header, a blank line, then one indented line per
  // module. Two sections in a report are separated by a further "\r\n\r\n".
  std::string Section(UINT header, const Strings& modules) {
    std::string text = Text(header) + "\r\n\r\n";
    for (const std::string& m : modules) text += "    " + m + ".cod\r\n";
    return text;
  }

  std::string report;
  bool couldNotConnect = false;
  std::string message;
};

TEST_F(JavaWrite, RefusedSignaturesAndPolicyAreReportedAndTheirGroupsSkipped) {
  ConnectTo({});
  Add(Cod("a"));
  Add(Cod("b"));
  Add(Cod("c"));
  target.AddModuleGroup(MakeGroup({"Refused", {"a", "b"}}));
  target.AddModuleGroup(MakeGroup({"Partly", {"a", "c"}}));
  target.AddModuleGroup(MakeGroup({"Empty", {}}));
  // The first load, "a", gets 111 and lands in section 6187; the second, "b", gets 114 and lands
  // in section 6282. "c" is accepted, which is enough for the group "Partly" to be written, while
  // "Refused" has no loaded module left. The group without modules is written as well.
  Verdicts(devsim::kFaultJavaLoadVerdict, {1, 111, 2, 114});

  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(report, Section(6187, {"a"}) + "\r\n\r\n" + Section(6282, {"b"}));
  EXPECT_EQ(DeviceModules(), (Strings{"c"}));
  EXPECT_EQ(DeviceGroups(), (Strings{"Empty", "Partly"}));
  EXPECT_FALSE(couldNotConnect);
  EXPECT_TRUE(programmer->HaveModulesChanged());

  // The transfer progress: step i of 3, the module as a sub-task.
  std::vector<LoaderProgress> progress = sink.Progress();
  // The last progress belongs to "c". Its step is 2 because steps count from 0, and the two
  // refused modules used up steps of their own.
  ASSERT_FALSE(progress.empty());
  const LoaderProgress& last = progress.back();
  EXPECT_EQ(last.kind, 4);
  EXPECT_EQ(last.message, "Loading application modules");
  EXPECT_EQ(last.currentStep, 2);
  EXPECT_EQ(last.totalSteps, 3);
  EXPECT_EQ(last.currentSubTask, 1);
  EXPECT_EQ(last.subTaskMessage, "Loading module \"c.cod\"");
  EXPECT_EQ(last.subTaskCurrentStep, last.subTaskTotalSteps);
}

TEST_F(JavaWrite, AnIncompatibleModuleStopsTheLoadWithItsMessage) {
  ConnectTo({});
  for (const char* name : {"a", "b", "c", "d"}) Add(Cod(name));
  target.AddModuleGroup(MakeGroup({"G", {"a"}}));
  Known("Acme Suite", "c");
  // The verdict 109 on the third load ends the write, unlike the signature and policy refusals
  // above. "d" is never sent, hence three 103 commands, and no group is written although "a", the
  // only member of "G", was loaded.
  Verdicts(devsim::kFaultJavaLoadVerdict, {3, 109});

  EXPECT_EQ(Write(), 17);
  EXPECT_EQ(DeviceModules(), (Strings{"a", "b"}));
  EXPECT_EQ(CountSent("103"), 3);
  EXPECT_TRUE(DeviceGroups().empty());
  // The code in brackets is the result 17 in hexadecimal. The application name comes from the
  // package that holds "c", and the explanation goes to lastError while the report stays empty.
  EXPECT_EQ(programmer->lastError,
            "Module incompatible. [J:0x00000011]\r\n\r\nThe update file \"c.cod\" for application \"Acme Suite\" is not "
            "compatible with the version of the application that is installed on your device. Delete the "
            "application from your device, and then re-install the application. Warning: If you delete an "
            "application from your device, you also delete any device data that is associated with the "
            "application.");
  EXPECT_TRUE(report.empty());
  EXPECT_FALSE(couldNotConnect);
}

TEST_F(JavaWrite, ALinkLostMidUploadAsksTheUserToReconnect) {
  ConnectTo({});
  Add(Cod("a"));
  Add(Cod("b"));
  // The device closes its channel once the second module's upload request
  // arrived: count the host's packets so far (a frame with a payload is two).
  int64_t packets = 0;
  // The count has to be taken before Write, which clears the journal. ConnectTo cleared it before
  // the link opened, so it covers what the host sent since then.
  for (const devsim::JavaFrameRecord& frame : devsim::JavaFrameJournal(kDevice))
    if (!frame.toHost) packets += frame.length ? 2 : 1;
  // Module a: its request and one chunk; then module b's request.
  devsim::Fault fault{devsim::kMorrowkitChannelName, devsim::kFaultCloseAfter, {packets + 6}};
  // The three frames named above carry a payload and take two packets each, which makes the 6. A
  // smaller number would cut the link while "a" is still in transfer, and "a" could not be
  // expected on the device.
  device->Faults().Add(fault);

  EXPECT_EQ(Write(), 5);
  EXPECT_TRUE(couldNotConnect);
  EXPECT_EQ(message, Text(6403));
  EXPECT_EQ(DeviceModules(), (Strings{"a"}));
  EXPECT_EQ(programmer->lastError, "Unspecified error encountered [J:0x00000005]");
}

TEST_F(JavaWrite, RefusedErasesAreReportedFailuresFirst) {
  ConnectTo({Cod("x"), Cod("y"), Cod("z")});
  // The new configuration is empty, so the three modules are planned for erase, but only because a
  // package knows each of them; unknown ones would be kept.
  for (const char* name : {"x", "y", "z"}) Known(std::string("P") + name, name);
  Verdicts(devsim::kFaultJavaDeleteVerdict, {handles["x"], 115, handles["y"], 109});

  EXPECT_EQ(Write(), 0);
  // "x" is refused first on the wire, yet the section for "y" with verdict 109 leads the report.
  // Neither refusal stops the run: command 123 goes out three times and "z" is gone.
  EXPECT_EQ(report, Section(6183, {"y"}) + "\r\n\r\n" + Section(6281, {"x"}));
  EXPECT_EQ(DeviceModules(), (Strings{"x", "y"}));
  EXPECT_EQ(CountSent("123"), 3);

  Strings steps;
  for (const LoaderProgress& p : sink.Progress())
    if (p.message.rfind("Removing", 0) == 0)
      steps.push_back(p.message + " " + std::to_string(p.currentStep) + "/" + std::to_string(p.totalSteps));
  EXPECT_EQ(steps, (Strings{"Removing module \"x.cod\" 0/3", "Removing module \"y.cod\" 1/3",
                            "Removing module \"z.cod\" 2/3"}));

  // A report the engine already began gets the section after a blank line
  // pair.
  ASSERT_EQ(programmer->ReadConfiguration(), 0);
  // The earlier verdicts must go before new ones are planted for the same handles. "x" and "y"
  // were never erased, so the handles recorded when they were planted still apply.
  device->Faults().Clear();
  Verdicts(devsim::kFaultJavaDeleteVerdict, {handles["x"], 115, handles["y"], 115});
  report = "Earlier";
  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(report, "Earlier\r\n\r\n" + Section(6281, {"x", "y"}));
}

TEST_F(JavaWrite, AnErasedApplicationAreaSetsTheTimeAndLoadsEverything) {
  ConnectTo({Cod("a"), Cod("old")});
  Known("Old", "old");
  Add(Cod("a"));
  Add(Cod("b"));
  LogCapture log;

  // The flag only tells the programmer that the area is erased; the simulated device still holds
  // both modules. So "a" is loaded again despite its equal version, and "old" gets no erase
  // command.
  EXPECT_EQ(Write(true), 0);
  EXPECT_EQ(CountSent("124"), 1);
  EXPECT_EQ(devsim::JavaVmState(kDevice).Setting("time"), "0");
  EXPECT_EQ(CountSent("123"), 0);
  EXPECT_EQ(CountSent("103"), 2);
  Strings texts = log.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Setting handheld time"), texts.end());
}

TEST_F(JavaWrite, ProgressRefusedDuringAModuleEndsTheLoadAfterIt) {
  ConnectTo({});
  RefusingSink refusing("b");
  programmer->sink = &refusing;
  for (const char* name : {"a", "b", "c"}) Add(Cod(name));
  target.AddModuleGroup(MakeGroup({"G", {"a"}}));

  // A refused progress counts as a cancellation and not as an error, so the result is 0. The
  // running transfer of "b" is completed, "c" is never started, and the group step is skipped even
  // though the module of "G" was loaded.
  EXPECT_EQ(Write(), 0);
  EXPECT_TRUE(programmer->WasCancelled());
  EXPECT_EQ(DeviceModules(), (Strings{"a", "b"}));
  EXPECT_EQ(CountSent("130"), 0);
  EXPECT_EQ(CountSent("133"), 0);
  EXPECT_TRUE(DeviceGroups().empty());
  // The refusing sink is a local object, so the fixture's sink is put back before the local goes
  // out of scope and TearDown releases the programmer.
  programmer->sink = &sink;
}

TEST_F(JavaWrite, AUsbDisconnectionAfterChangedModulesHoldsTheEnumerationLock) {
  ConnectTo({});
  Add(Cod("a"));
  target.AddModuleGroup(MakeGroup({"G", {"a"}}));
  ASSERT_EQ(Write(), 0);
  ASSERT_TRUE(programmer->HaveModulesChanged());
  devsim::ClearJavaFrameJournal(kDevice);
  // The write itself must not have taken the lock, so that both calls checked below can only come
  // from Disconnect.
  EXPECT_TRUE(locks.Calls().empty());
  programmer->Disconnect();
  // The device restarts after the changed modules: the enumeration waits.
  EXPECT_EQ(locks.Calls(), (Strings{"Lock(180000)", "Unlock(10000)"}));
  EXPECT_EQ(CountSent("141"), 1);
}

TEST_F(JavaWrite, WithNothingToLoadTheGroupsAreWrittenAgain) {
  ConnectTo({Cod("a")}, {{"G", {"a"}}});
  Known("A", "a");
  Add(Cod("a"));
  target.AddModuleGroup(MakeGroup({"G", {"a"}}));

  EXPECT_EQ(Write(), 0);
  Strings sent = Sent();
  // The search for 133 starts at the first 134, which proves the order: the old group is deleted
  // before the new one is written.
  auto deleted = std::find(sent.begin(), sent.end(), "134");
  ASSERT_NE(deleted, sent.end());
  EXPECT_NE(std::find(deleted, sent.end(), "133"), sent.end());
  EXPECT_EQ(CountSent("103"), 0);
  EXPECT_EQ(DeviceGroups(), (Strings{"G"}));
}

TEST_F(JavaWrite, ADeviceWithoutGroupsGetsOneGroupWriteOnly) {
  ConnectTo({});
  target.AddModuleGroup(MakeGroup({"G1", {}}));
  target.AddModuleGroup(MakeGroup({"G2", {}}));
  // The scripted answer meets the first group write. "G2" is then not tried at all, and the write
  // as a whole still succeeds with nothing in the report's way.
  Answer({133, 113, 1});

  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(CountSent("133"), 1);
  EXPECT_TRUE(DeviceGroups().empty());
}

TEST_F(JavaWrite, OrphanGroupsGoWithTheirLastModule) {
  ConnectTo({Cod("o1"), Cod("o2"), Cod("p1"), Cod("k1"), Cod("n1")},
            {{"Orphan", {"o1", "o2"}}, {"Mixed", {"p1", "k1"}}, {"Packaged", {"n1"}}, {"Bare", {}}});
  // "k1" is left out and so stays on the device, which keeps "Mixed" alive although "p1" is
  // erased. "Orphan" loses both of its modules and goes with them. "Bare" never had a module to
  // lose, so it survives this first write.
  for (const char* name : {"o1", "o2", "p1", "n1"}) Known(std::string("P") + name, name);
  packages.AddPackage("Packaged");
  Add(Cod("n1"));

  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(DeviceModules(), (Strings{"k1", "n1"}));
  // "Packaged" is a package of the database: deleted, and not written again
  // (the new configuration has no such group).
  EXPECT_EQ(DeviceGroups(), (Strings{"Bare", "Mixed"}));

  // After an erase of the application area every orphan goes.
  EXPECT_EQ(Write(true), 0);
  EXPECT_TRUE(DeviceGroups().empty());
}

}  // namespace
