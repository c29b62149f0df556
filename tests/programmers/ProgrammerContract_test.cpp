/*
 * Checks what the device programmers share: problem records, defaults of the base class, progress
 * records, error texts and suffixes, the USB enumeration lock and the holder of a single
 * programmer instance. BareProgrammer stubs the device operations so that a test needs no
 * hardware, and CountedProgrammer adds counters and a settable Initialize result. Texts are looked
 * up through a program-wide resource instance, which some tests point at a local table and
 * TearDown sets back. The lock test depends on its order: recorded calls come first, because it
 * then checks that none of them made the real manager.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_connection/UsbEnumLock.h"
#include "foundation/text/ResourceInstance.h"
#include "logging/clogger/CLogger.h"
#include "programmers/DeviceProgrammer.h"
#include "programmers/ProgrammerInstance.h"
#include "programmers/UsbEnumLockSeam.h"
#include "programmers/java/JavaErrorText.h"
#include "programmers/support/RecordingProgrammerSink.h"
#include "programmers/support/UsbEnumLockRecorder.h"

namespace {

class ProgrammerContract : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterProgramStrings()); }
  // Some tests set the instance to the address of a local variable. That variable is gone once the
  // body ends, so the pointer is cleared here before the next test looks up a text.
  void TearDown() override { SetResourceInstance(nullptr); }
};

// Only the base's own behaviour is under test.
class BareProgrammer : public DeviceProgrammer {
 public:
  void Cancel() override {}
  int Connect(ConnectParams, int) override { return 0; }
  int Disconnect() override { return 0; }
  int ReadConfiguration() override { return 0; }
  // Fails with 9, and GetDeviceConfig with 2, the codes the ARM tests also get from these two
  // calls before a connection.
  int GetHardwareID(uint32_t*) override { return 9; }
  int GetDeviceConfig(DeviceConfig&) override { return 2; }
  int CheckLoad(DeviceConfig&, LoadCheckResult&, bool, bool) override { return 0; }
  int AddLoadTasks(DeviceConfig&, bool, bool, LoaderTaskList&, std::vector<DeviceModule*>*) override { return 0; }
  int Load(DeviceConfig&, bool, bool, bool*, std::string*) override { return 0; }
};

TEST_F(ProgrammerContract, LoadProblemsTakeNullTextsAsEmpty) {
  LoadProblem bare(LoadProblem::kMissingDependency, 0, nullptr, nullptr);
  EXPECT_EQ(bare.kind, 11);
  EXPECT_EQ(bare.moduleName, "");
  EXPECT_EQ(bare.text, "");
  LoadProblem full(LoadProblem::kLowDataSpace, 349, "mail", "ready text");
  EXPECT_EQ(full, LoadProblem(12, 349, "mail", "ready text"));
}

TEST_F(ProgrammerContract, TheBaseKnowsNoCompanionVersion) {
  BareProgrammer programmer;
  EXPECT_EQ(programmer.sink, nullptr);
  EXPECT_EQ(programmer.lastError, "");
  // The odd start value shows that the call leaves the output alone when it answers 2.
  uint32_t version = 0xABCD;
  EXPECT_EQ(programmer.GetCompanionVersion(&version), 2);
  EXPECT_EQ(version, 0xABCDu);
}

TEST_F(ProgrammerContract, ProgressByStringIdBecomesOneStepRecord) {
  RecordingProgrammerSink sink;
  EXPECT_TRUE(sink.OnProgressId(6162, 3, 10));
  // An id the table lacks still reports, with an empty message.
  EXPECT_TRUE(sink.OnProgressId(1, 4, 10));
  // The answer set here becomes the return value of the following report. The refused report is
  // still recorded, which is why three records are expected below.
  sink.AnswerProgress(false);
  EXPECT_FALSE(sink.OnProgressText("stop here", 5, 10));

  auto records = sink.Progress();
  ASSERT_EQ(records.size(), 3u);
  const LoaderProgress& first = records[0];
  EXPECT_EQ(first.kind, 4);
  EXPECT_EQ(first.taskId, 0);
  EXPECT_EQ(first.message, "Loading application modules");
  EXPECT_EQ(first.currentStep, 3);
  EXPECT_EQ(first.totalSteps, 10);
  EXPECT_EQ(first.currentSubTask, -1);
  EXPECT_EQ(first.subTaskMessage, "");
  EXPECT_EQ(records[1].message, "");
  EXPECT_EQ(records[1].currentStep, 4);
  EXPECT_EQ(records[2].message, "stop here");
}

TEST_F(ProgrammerContract, ProgressTextsComeFromTheResourceInstance) {
  int language = 0;
  // The address of the local serves as the key of the table; its value is never read. The table is
  // unregistered before the variable goes out of scope.
  platform::RegisterStringTable(&language, {{6162, u"Chargement"}});
  SetResourceInstance(&language);
  RecordingProgrammerSink sink;
  sink.OnProgressId(6162, 1, 2);
  platform::UnregisterStringTable(&language);
  ASSERT_EQ(sink.Progress().size(), 1u);
  EXPECT_EQ(sink.Progress()[0].message, "Chargement");
}

// Codes without a text of their own, here 0, 5 and -1, get the general text and still return true.
// The suffix shows the code as eight hex digits of its 32-bit pattern, so 17 gives 0x00000011 and
// -1 gives 0xFFFFFFFF.
TEST_F(ProgrammerContract, JavaErrorTexts) {
  const struct {
    int code;
    bool suffix;
    const char* text;
  } cases[] = {
      {13, false, "The device filesystem is full"},
      {17, false, "Module incompatible."},
      {17, true, "Module incompatible. [J:0x00000011]"},
      {5, true, "Unspecified error encountered [J:0x00000005]"},
      {0, false, "Unspecified error encountered"},
      {-1, true, "Unspecified error encountered [J:0xFFFFFFFF]"},
  };
  for (const auto& c : cases) {
    // The old content must be replaced, not appended to.
    std::string text = "stale";
    EXPECT_TRUE(GetJavaErrorText(&text, c.code, c.suffix)) << c.code;
    EXPECT_EQ(text, c.text) << c.code;
  }

  // A language library without the text: the suffix alone, and false.
  int language = 0;
  platform::RegisterStringTable(&language, {});
  SetResourceInstance(&language);
  std::string text;
  EXPECT_FALSE(GetJavaErrorText(&text, 13, true));
  EXPECT_EQ(text, " [J:0x0000000D]");
  platform::UnregisterStringTable(&language);
}

TEST_F(ProgrammerContract, ErrorSuffixesOfEachProgrammer) {
  EXPECT_EQ(FormatErrorSuffix(ErrorSuffixStyle::Arm, 0x1234), " [A:0x00001234]");
  EXPECT_EQ(FormatErrorSuffix(ErrorSuffixStyle::Radio, 0xDEADBEEF), " [P:0xDEADBEEF]");
  // The serial style is the one that prints its digits without 0x.
  EXPECT_EQ(FormatErrorSuffix(ErrorSuffixStyle::Serial, 0xC0000006), " [I:C0000006]");
  EXPECT_EQ(FormatErrorSuffix(ErrorSuffixStyle::Java, 17), " [J:0x00000011]");
}

// Guards g_logLines in both the listener and the search below, so a line logged from another
// thread cannot change the vector while it is read.
std::mutex g_logLock;
std::vector<std::string> g_logLines;
void KeepLine(void*, int32_t, const char* line) {
  std::lock_guard<std::mutex> hold(g_logLock);
  g_logLines.push_back(line);
}

TEST_F(ProgrammerContract, TheEnumerationLockGoesToTheManagerUnlessATestRecordsIt) {
  {
    UsbEnumLockRecorder recorder;
    ProgrammerUsbEnumLock().Lock(180000);
    ProgrammerUsbEnumLock().Unlock(10000);
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"Lock(180000)", "Unlock(10000)"}));
    {
      // A nested recorder takes the calls over while it lives: the outer one stays at two entries,
      // then receives Unlock(2) once the inner one is gone.
      UsbEnumLockRecorder inner;
      ProgrammerUsbEnumLock().Unlock(1);
      EXPECT_TRUE(inner.Calls().size() == 1 && recorder.Calls().size() == 2);
    }
    ProgrammerUsbEnumLock().Unlock(2);
    EXPECT_EQ(recorder.Calls().back(), "Unlock(2)");
  }
  EXPECT_EQ(USBEnumManager::Instance(), nullptr);

  // Without a recorder: an unlock with no manager does nothing; a lock makes
  // the manager and takes the system-wide lock through it.
  g_logLines.clear();
  // Lines reach listeners only while the logger has an output.
  std::string logBase = std::string(std::getenv("LOADER_HOME")) + "/enumlock";
  GlobalLogger().StartFileLog(logBase.c_str(), true);
  GlobalLogger().RegisterListener(nullptr, KeepLine);
  ProgrammerUsbEnumLock().Unlock(0);
  EXPECT_EQ(USBEnumManager::Instance(), nullptr);
  ProgrammerUsbEnumLock().Lock(5000);
  EXPECT_NE(USBEnumManager::Instance(), nullptr);
  ProgrammerUsbEnumLock().Unlock(0);
  // Runs while the listener is still registered, so lines logged during the teardown are kept too.
  USBEnumManager::Finalize();
  GlobalLogger().UnregisterListener(KeepLine);
  GlobalLogger().Close();
  auto logged = [](const std::string& text) {
    std::lock_guard<std::mutex> hold(g_logLock);
    for (const auto& line : g_logLines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(logged("Lock requested, maximum wait = 5000 ms"));
  EXPECT_TRUE(logged("Lock acquired"));
  EXPECT_TRUE(logged("Unlock requested, delay = 0 ms"));
}

}  // namespace

namespace {

// A programmer whose initialisation answers what the test set; counts the
// objects made and destroyed.
class CountedProgrammer : public BareProgrammer {
 public:
  // Atomic because eight threads call Get at once below. initResult can stay a plain int: it is
  // written only before the threads start and after they are joined.
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> destroyed{0};
  static inline int initResult = 0;

  CountedProgrammer() { ++made; }
  ~CountedProgrammer() override { ++destroyed; }
  int Initialize() { return initResult; }
};

TEST(ProgrammerInstance, OneInstanceMadeOnceAndAFailedInitialisationLeavesNone) {
  using Instance = ProgrammerInstance<CountedProgrammer>;
  // Counts are compared with these starting values, so objects made earlier in the process do not
  // matter.
  const int made = CountedProgrammer::made, destroyed = CountedProgrammer::destroyed;
  CountedProgrammer::initResult = 4;
  int result = -1;
  EXPECT_EQ(Instance::Get(&result), nullptr);
  EXPECT_EQ(result, 4);
  EXPECT_EQ(CountedProgrammer::made, made + 1);
  EXPECT_EQ(CountedProgrammer::destroyed, destroyed + 1);
  EXPECT_EQ(Instance::Current(), nullptr);

  CountedProgrammer::initResult = 0;
  std::vector<std::thread> threads;
  // Sized in advance so that each thread writes its own element and the vector never reallocates.
  // The index is captured by value because the loop goes on changing it.
  std::vector<CountedProgrammer*> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = Instance::Get(nullptr); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  // One object for the failed attempt and one for all eight threads together.
  EXPECT_EQ(CountedProgrammer::made, made + 2);

  CountedProgrammer::initResult = 5;  // not asked again: the instance exists
  EXPECT_EQ(Instance::Get(&result), seen[0]);
  // The earlier call left 4 here, so the 0 was written by this one.
  EXPECT_EQ(result, 0);

  Instance::Release();
  EXPECT_EQ(Instance::Current(), nullptr);
  EXPECT_EQ(CountedProgrammer::destroyed, destroyed + 2);
  Instance::Release();  // nothing left to release
  EXPECT_EQ(CountedProgrammer::destroyed, destroyed + 2);
}

}  // namespace
