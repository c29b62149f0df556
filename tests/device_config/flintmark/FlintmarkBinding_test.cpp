/*
 * Fires the fake library's callbacks and checks what comes out at the notifier end of the binding.
 * A recording notifier turns each call into a line of text and notes the thread it ran on, so that
 * order, arguments and thread can be compared afterwards. The binding is shared by the tests in
 * the process, so each test sets the notifier it needs instead of relying on what an earlier one
 * left.
 */
#include "device_config/flintmark/FlintmarkBinding.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device_config/flintmark/FakeFlintmark.h"

namespace {

// Records every forwarded call, with the thread it arrived on.
class RecordingNotifier : public FlintmarkNotifier {
 public:
  void OnStatus(bool connected) override { Record("status " + std::to_string(connected)); }
  const char* GetPassword(int triesLeft) override {
    Record("password " + std::to_string(triesLeft));
    return "secret";
  }
  void OnProgress(uint32_t id, const FlintmarkMessageArgument* arguments, int overall, int item) override {
    Record("progress " + Message(id, arguments) + " " + std::to_string(overall) + " " + std::to_string(item));
  }
  void OnLoadDone(uint32_t id, const FlintmarkMessageArgument* arguments) override {
    Record("load " + Message(id, arguments));
  }
  void OnOpenDone(uint32_t id, const FlintmarkMessageArgument* arguments) override {
    Record("open " + Message(id, arguments));
  }
  void OnConfigurationDone(uint32_t id, const FlintmarkMessageArgument* arguments) override {
    Record("configuration " + Message(id, arguments));
  }
  void OnTouchDone(uint32_t id, const FlintmarkMessageArgument* arguments) override {
    Record("touch " + Message(id, arguments));
  }
  void OnIdle() override { Record("idle"); }

  std::vector<std::string> calls;
  std::vector<long> threads;

 private:
  // Gives the id as eight hex digits, followed by the arguments if there are some: 0x40000017 with
  // "app.dll" and 7 becomes "40000017 app.dll 7", while id 0 with null arguments is just
  // "00000000".
  static std::string Message(uint32_t id, const FlintmarkMessageArgument* arguments) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", id);
    std::string message = text;
    // The fake's arguments: a text insert, then a number.
    if (arguments)
      message += " " + std::string(reinterpret_cast<const char*>(arguments[0])) + " " + std::to_string(arguments[1]);
    return message;
  }
  // Needs no lock: the fake joins its thread before FireCallbacks returns, so the test reads the
  // vectors only after the last write.
  void Record(std::string call) {
    calls.push_back(std::move(call));
    threads.push_back(static_cast<long>(syscall(SYS_gettid)));
  }
};

TEST(FlintmarkBindingTest, CallbacksReachTheNotifierInTableOrderFromTheLibrarysThread) {
  FakeFlintmark fake;
  ASSERT_NE(fake.binding, nullptr);
  RecordingNotifier notifier;
  fake.binding->SetNotifier(&notifier);
  const long libraryThread = fake.FireCallbacks();
  // The notifier lives on this test's stack and the binding outlives it, so the pointer is taken
  // back before the test ends.
  fake.binding->SetNotifier(nullptr);

  // The fake passes null arguments for open and load, hence the bare ids there.
  const std::vector<std::string> expected = {
      "status 1",
      "idle",
      "progress 40000017 app.dll 7 50 25",
      "open 00000000",
      "load c000002f",
      "touch c000002c app.dll 7",
      "password 3",
      "configuration c0000028 app.dll 7",
  };
  EXPECT_EQ(notifier.calls, expected);
  EXPECT_NE(libraryThread, static_cast<long>(syscall(SYS_gettid)));
  for (long thread : notifier.threads) EXPECT_EQ(thread, libraryThread);
  ASSERT_NE(fake.LastPassword(), nullptr);
  EXPECT_STREQ(fake.LastPassword(), "secret");
  EXPECT_FALSE(fake.HasFileSystemCallback());
}

TEST(FlintmarkBindingTest, WithoutANotifierCallbacksDoNothingAndNoPasswordIsGiven) {
  FakeFlintmark fake;
  ASSERT_NE(fake.binding, nullptr);
  fake.binding->SetNotifier(nullptr);
  fake.FireCallbacks();
  EXPECT_EQ(fake.LastPassword(), nullptr);

  // A second call finds the same binding.
  int result = -1;
  EXPECT_EQ(getFlintmark(&result), fake.binding);
  EXPECT_EQ(result, FlintmarkBinding::kBound);
  EXPECT_EQ(FlintmarkBinding::Current(), fake.binding);
}

}  // namespace
