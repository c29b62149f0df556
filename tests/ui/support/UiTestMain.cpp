// Main of the user-interface test programs: Qt on its offscreen platform
// (unless the caller chose one), the one window-layer application with the
// scripted dialog service, the program's texts, and a fresh private
// LOADER_HOME per test as in every test program. A test that leaves a
// visible top-level window fails the program, so every UI test program
// also passes when run by hand as one process.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/text/ResourceInstance.h"
#include "ui/support/ScriptedDialogService.h"
#include "ui/support/UiTestSupport.h"
#include "ui/winlayer/Application.h"

namespace {

ScriptedDialogService* g_dialogs = nullptr;

class UiTestListener : public testing::EmptyTestEventListener {
 public:
  explicit UiTestListener(std::filesystem::path base) : base_(std::move(base)) {}

  void OnTestStart(const testing::TestInfo&) override {
    const std::filesystem::path home = base_ / ("test-" + std::to_string(++count_));
    ::mkdir(home.c_str(), 0700);
    setenv("LOADER_HOME", home.c_str(), 1);
    setenv("LOADER_TEST_HOME", home.c_str(), 1);
    g_dialogs->Reset();
  }
  void OnTestEnd(const testing::TestInfo& test) override {
    ProcessEvents();
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      std::fprintf(stderr, "[  WINDOW  ] %s.%s left the window \"%s\" open\n", test.test_suite_name(), test.name(),
                   window->windowTitle().toUtf8().constData());
      ++leftOpen;
      window->hide();
      window->deleteLater();
    }
    ProcessEvents();
  }
  int leftOpen = 0;

 private:
  std::filesystem::path base_;
  int count_ = 0;
};

}  // namespace

ScriptedDialogService& TestDialogs() { return *g_dialogs; }

// LeakSanitizer asks for the program's own suppressions: those of
// QtLeakSuppressions.txt, compiled in.
extern const unsigned char kQtLeakSuppressions[];
extern "C" const char* __lsan_default_suppressions() { return reinterpret_cast<const char*>(kQtLeakSuppressions); }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "loader-ui-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 2;
  }
  setenv("LOADER_HOME", pattern.c_str(), 1);
  setenv("LOADER_TEST_HOME", pattern.c_str(), 1);
  if (!RegisterProgramStrings()) return 2;

  int rc;
  {
    ScriptedDialogService dialogs;
    g_dialogs = &dialogs;
    winlayer::Application application(&dialogs);
    auto* listener = new UiTestListener(pattern);
    testing::UnitTest::GetInstance()->listeners().Append(listener);
    rc = RUN_ALL_TESTS();
    if (listener->leftOpen > 0 && rc == 0) rc = 1;
    testing::UnitTest::GetInstance()->listeners().Release(listener);
    delete listener;
    g_dialogs = nullptr;
  }
  std::filesystem::remove_all(pattern, ec);
  return rc;
}
