// Caching and loading packages, the download progress records and the load
// problem texts.

#include <string>
#include <vector>

#include "EngineTestFixture.h"

namespace {

// Exercises the caching and loading of packages and the progress callback that the package code
// calls during a download. Caching and loading are launched on a worker thread: the launch returns
// 0 at once, and the outcome arrives at the sink as a numbered completion. The fake package object
// records the calls made on it, which shows how far an operation got. The progress tests skip the
// worker and call the static callback directly with the engine as its context, moving the fake
// clock to set the rate.
const char* const kDocument =
    "<DevicePackageConfiguration version=\"1.0\">"
    "<Configuration id=\"dev\" hardware=\"4001503\" systemversion=\"4\"></Configuration>"
    "</DevicePackageConfiguration>";

class PackagesTest : public EngineTest {
 protected:
  // Index of the next completion to wait for. The sink counts on across engines, so a test that
  // makes several engines must not start again at 0.
  size_t completions = 0;
  Loader& WithDocument(const std::string& document) {
    Loader::Arguments arguments;
    arguments.deviceConfiguration = document;
    arguments.invoker = 2;
    return Make(arguments);
  }
  static DeviceConfig Config(bool withHardwareId) {
    DeviceConfig config;
    // The same id as in kDocument, where it is written 4001503: the attribute is read as
    // hexadecimal without a prefix, and so the two match.
    if (withHardwareId) config.SetParameter(DeviceConfig::kHardwareID, 0x04001503);
    return config;
  }
  std::vector<LoaderProgress> StepRecords() {
    std::vector<LoaderProgress> out;
    for (const LoaderProgress& progress : sink.ProgressRecords())
      if (progress.kind == LoaderProgress::kStep) out.push_back(progress);
    return out;
  }
  // One progress call at `at` ms after the first one.
  LoaderProgress Call(uint64_t done, uint64_t total, const char* file = "net_qor_os.cod", int32_t a = 7,
                      int32_t b = 9) {
    // Counting before and after proves that one call yields exactly one step record, so the last
    // record is the one this call made.
    size_t before = StepRecords().size();
    EXPECT_TRUE(Loader::OnPackageDownloadProgress(done, total, file, a, b, engine.get()));
    std::vector<LoaderProgress> records = StepRecords();
    EXPECT_EQ(records.size(), before + 1);
    return records.back();
  }
};

TEST_F(PackagesTest, CachingWithoutADocumentDoesNothing) {
  Loader& loader = Make();
  ASSERT_EQ(loader.CachePackages(Config(true)), 0);
  EXPECT_EQ(sink.WaitForCompletion(0), 0);
  EXPECT_FALSE(SinkCalled("Progress 3 kind 0"));
  EXPECT_TRUE(rig.packages->calls.empty());
}

TEST_F(PackagesTest, CachingNeedsAHardwareIdAndAMatchingConfiguration) {
  Loader& loader = WithDocument(kDocument);
  ASSERT_EQ(loader.CachePackages(Config(false)), 0);
  // The launch succeeded with 0 and the failure 7 comes only with the completion. Without a
  // hardware id the operation stops before its task is started, hence no record of kind 0.
  EXPECT_EQ(sink.WaitForCompletion(0), 7);
  EXPECT_TRUE(Logged("doCachePackages:: No valid hardware id found in input device configuration.", 1));
  EXPECT_EQ(loader.GetErrorText(), "No valid configuration found for connected device type.");
  EXPECT_FALSE(SinkCalled("Progress 3 kind 0"));

  // The completion can reach the sink before the worker thread has ended, so the next launch waits
  // for the thread and not just for the result.
  ASSERT_TRUE(rig.threads->WaitForEnded(1));
  ASSERT_EQ(loader.CachePackages(Config(true)), 0);
  EXPECT_EQ(sink.WaitForCompletion(1), 0);
  EXPECT_TRUE(SinkCalled("Progress 3 kind 0 task 16"));
  EXPECT_TRUE(SinkCalled("Progress 3 kind 1 task 16"));
  EXPECT_EQ(rig.packages->calls, (std::vector<std::string>{"SetDevicePackageConfiguration", "InitPackageSources"}));
  EXPECT_NE(rig.packages->configuration, nullptr);
  EXPECT_EQ(rig.packages->callback, &Loader::OnPackageDownloadProgress);
  EXPECT_EQ(rig.packages->callbackContext, engine.get());
}

TEST_F(PackagesTest, CachingForAnotherDeviceOrAnUnreadableDocumentGivesSeven) {
  // One well-formed document for other hardware and one that does not parse: both end with the
  // same code and text, and neither gets as far as the package object.
  for (const char* document : {"<DevicePackageConfiguration version=\"1.0\"><Configuration id=\"x\" "
                               "hardware=\"1234\" systemversion=\"4\"/></DevicePackageConfiguration>",
                               "<not xml"}) {
    Loader& loader = WithDocument(document);
    ASSERT_EQ(loader.CachePackages(Config(true)), 0);
    EXPECT_EQ(sink.WaitForCompletion(completions++), 7) << document;
    EXPECT_TRUE(Logged("No valid configuration found for connected device type.", 1));
    EXPECT_EQ(loader.GetErrorText(), "No valid configuration found for connected device type.");
    EXPECT_TRUE(SinkCalled("Progress 3 kind 1 task 16"));
    EXPECT_TRUE(rig.packages->calls.empty());
    // Detach the sink and destroy the engine before the next round makes a new one on the same
    // rig.
    engine->SetSink(nullptr);
    engine.reset();
  }
}

TEST_F(PackagesTest, LoadingReloadsAddsTheOldDevicesListAndSelectsSources) {
  Loader& loader = WithDocument("");
  loader.SetOtaListPath("/tmp/old-device.alx");
  // A failure to add the old device's list is only logged with its reason, 3. The sources are
  // still selected and the operation ends with 0.
  rig.packages->loadPackageFileResult = false;
  rig.packages->loadPackageFileReason = 3;
  ASSERT_EQ(loader.LoadPackages(), 0);
  EXPECT_EQ(sink.WaitForCompletion(0), 0);
  EXPECT_EQ(rig.packages->calls, (std::vector<std::string>{"Reload 0x0 2", "LoadPackageFile /tmp/old-device.alx",
                                                           "SelectPackageSources"}));
  EXPECT_TRUE(Logged("Failed to add package source backed from the old device. Reason: \"3\"", 1));
  EXPECT_NE(rig.packages->selectCancel, nullptr);

  // A cancel while the sources are read.
  rig.packages->calls.clear();
  loader.SetOtaListPath("");
  // The cancel comes from inside SelectPackageSources, so the operation is surely running; it then
  // ends with 6. The empty list path also drops the LoadPackageFile call.
  rig.packages->onSelect = [&loader] { loader.Cancel(); };
  ASSERT_TRUE(rig.threads->WaitForEnded(1));
  ASSERT_EQ(loader.LoadPackages(), 0);
  EXPECT_EQ(sink.WaitForCompletion(1), 6);
  EXPECT_EQ(rig.packages->calls, (std::vector<std::string>{"Reload 0x0 2", "SelectPackageSources"}));
}

TEST_F(PackagesTest, ProgressSizesAndTimeLeft) {
  Make();
  // Sizes: kilobytes up to 1,024,000 bytes.
  LoaderProgress record = Call(0, 1024000);
  EXPECT_EQ(record.message, "Estimated time left 16 min 40 sec (0 KB of 1000 KB copied).");
  // One byte more changes the unit. The text 1.00 means that a megabyte counts as 1,024,000 bytes
  // here; with 1,048,576 it would read 0.98.
  record = Call(0, 1024001);
  EXPECT_NE(record.message.find("of 1.00 MB copied"), std::string::npos) << record.message;
  EXPECT_EQ(record.kind, 4);
  EXPECT_EQ(record.currentSubTask, 1);
  EXPECT_EQ(record.subTaskCurrentStep, 7);
  EXPECT_EQ(record.subTaskTotalSteps, 9);
  EXPECT_EQ(record.subTaskMessage, "Downloading file net_qor_os.cod");
  EXPECT_EQ(record.currentStep, 0);
  EXPECT_EQ(record.totalSteps, 1024001);

  // Time left at the floor rate of 1 KB/s.
  struct Case {
    uint64_t left;
    const char* text;
  } cases[] = {{61440, "60 sec"}, {62464, "1 min 1 sec"}, {3686400, "60 min 0 sec"}, {3687424, "1 hr 0 min"}};
  // Both limits are inclusive: 60 KB give 60 s and stay in seconds, 61 KB turn to minutes; 3600 KB
  // give 60 min 0 sec, 3601 KB turn to hours, where the seconds are dropped.
  for (const Case& c : cases) {
    record = Call(0, c.left);
    // rfind with position 0 can match only at the start, so this is a prefix test. The closing
    // bracket text makes sure the time ends where expected.
    EXPECT_EQ(record.message.rfind(std::string("Estimated time left ") + c.text + " (", 0), 0u) << record.message;
  }
}

TEST_F(PackagesTest, RateIsMeasuredPerDownloadFromItsOwnStart) {
  Make();
  Call(0, 1024000, "a.cod");
  rig.clock.Advance(2000);
  // 8 KB in 2 s: 4 KB/s, so 400 KB left take 100 s.
  LoaderProgress record = Call(8192, 8192 + 409600, "a.cod");
  EXPECT_EQ(record.message, "Estimated time left 1 min 40 sec (8 KB of 408 KB copied).");
  // Slower than 1 KB/s is estimated at 1 KB/s.
  rig.clock.Advance(8000);
  // 9 KB in 10 s is 0.9 KB/s, below the floor, so the 60 KB left are reckoned at 1 KB/s.
  record = Call(9216, 9216 + 61440, "a.cod");
  EXPECT_EQ(record.message.rfind("Estimated time left 60 sec", 0), 0u) << record.message;

  // A second file starts its own estimate: no rate from the first one's
  // start, and the report count is its own.
  rig.clock.Advance(300);
  record = Call(1024, 1024 + 61440, "b.cod");
  EXPECT_EQ(record.message, "Estimated time left 60 sec (1 KB of 61 KB copied).");
  rig.clock.Advance(1000);
  // 3 KB in the 1 s since this file's first call is 3 KB/s, and 40 KB / 3 is 13 s rounded down.
  // The rate takes the whole byte count, including the 1 KB already there at the first call; the 2
  // KB gained since would give 20 s.
  record = Call(3072, 3072 + 40960, "b.cod");
  EXPECT_EQ(record.message.rfind("Estimated time left 13 sec", 0), 0u) << record.message;
  // Fewer bytes than before: the same file downloads again.
  rig.clock.Advance(500);
  record = Call(0, 20480, "b.cod");
  EXPECT_EQ(record.message.rfind("Estimated time left 20 sec", 0), 0u) << record.message;
}

TEST_F(PackagesTest, ProgressWithOddValuesOrACancel) {
  Make();
  // More bytes done than the total must count as nothing left; an unsigned subtraction would wrap
  // to a huge time. A null file name becomes an empty one.
  LoaderProgress record = Call(5000, 1000, nullptr);
  EXPECT_EQ(record.message.rfind("Estimated time left 0 sec", 0), 0u) << record.message;
  EXPECT_EQ(record.subTaskMessage, "Downloading file ");
  record = Call(0, 0, "x");
  EXPECT_EQ(record.message, "Estimated time left 0 sec (0 KB of 0 KB copied).");

  engine->Cancel();
  size_t before = StepRecords().size();
  // After a cancel the callback returns false and reports no step. Without an engine as context,
  // as below, there is no cancel to pass on and it returns true.
  EXPECT_FALSE(Loader::OnPackageDownloadProgress(10, 100, "x", 0, 0, engine.get()));
  EXPECT_EQ(StepRecords().size(), before);
  EXPECT_TRUE(Loader::OnPackageDownloadProgress(10, 100, "x", 0, 0, nullptr));
}

TEST_F(PackagesTest, LoadProblemTexts) {
  Loader& loader = Make();
  const std::string newer = "\n\nA newer version of the Desktop Software is required.";
  const std::string space = "The device does not have enough space for your selections. Select fewer applications.";
  struct Case {
    int kind;
    std::string text;
  } cases[] = {
      {1, space},
      {7, space},
      {13, space},
      {2, "There is insufficient application linkage space\navailable to accommodate your selections.\n\n"
          "Please select fewer optional applications."},
      {3, "Cannot load module."},
      {4, "One or more application imports could not be resolved. "},
      {5, "One or more modules could not be resolved." + newer},
      {6, "The system software does not match the connected hardware." + newer},
      {9, "The device radio software provided is not supported by the configured system software."},
      {11, "The application \"%1!s!\" cannot be loaded because\nsome required files are not available."},
      {12, "With these selections, there will be insufficient space for application data. Select fewer "
           "applications."},
      {8, ""},
      {10, ""},
  };
  for (const Case& c : cases) {
    LoadProblem problem(c.kind, 0, "module", nullptr);
    // The call returns the text and also stores it in the problem. Kind 11 keeps its placeholder
    // unfilled although a module name is given, and kinds 8 and 10 have no text.
    EXPECT_EQ(loader.GetStepErrorStringId(problem), c.text) << c.kind;
    EXPECT_EQ(problem.text, c.text) << c.kind;
  }
  // A problem that already has a text keeps it, whatever its kind would give.
  LoadProblem worded(5, 0, "module", "given text");
  EXPECT_EQ(loader.GetStepErrorStringId(worded), "given text");
}

}  // namespace
