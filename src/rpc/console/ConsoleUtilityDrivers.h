#pragma once
// The console utility modes of the program: the ARM programmer's flash
// dump and nuke, and the six diagnostics of the device Java VM programmer.
// Each but the nuke opens a console, prints the programmer's progress
// there and asks the device password there. Results: the device lookup's
// code (5, 8, 17), else 0 on success and 2 on failure; the nuke answers 17,
// 18 (the serial boot ROM answered, nothing erased), 2 or 0.

#include <functional>
#include <memory>

#include "loader/entry/LoaderFrontEnds.h"
#include "rpc/console/ConsoleDeviceAccess.h"
#include "rpc/console/ConsoleManager.h"

class ConsoleUtilityDrivers : public ConsoleUtilityRunners {
 public:
  static constexpr int kFailed = 2;
  static constexpr int kSerialBootRomAnswered = 18;

  using ConsoleFactory = std::function<std::unique_ptr<console_manager>()>;
  // A null factory opens the controlling terminal.
  explicit ConsoleUtilityDrivers(ConsoleDeviceAccess& access = ConsoleDeviceAccess::System(),
                                 ConsoleFactory console = nullptr);

  // "/dump": the device's file system into the file.
  int RunArmCommand(const ConnectParams& device, const std::string& file) override;
  int RunEventLogDump(const ConnectParams& device, const std::string& file) override;
  int RunScreenshot(const ConnectParams& device, const std::string& mode, const std::string& file) override;
  int RunModuleList(const ConnectParams& device, const std::string& file) override;
  int RunDeviceInfo(const ConnectParams& device, const std::string& file) override;
  int RunRadioSwitch(const ConnectParams& device, bool on, bool off) override;
  int RunDebugMode(const ConnectParams& device, bool on, bool off) override;
  int RunResetToFactory(const ConnectParams& device) override;
  // "/nuke", without a console.
  int PrepareConsoleConnection(const ConnectParams& device, bool runIntel) override;

 private:
  using JavaOperation = std::function<bool(ConsoleJavaProgrammer& java, const ConnectParams& device)>;
  int RunJava(const char* what, const ConnectParams& device, const JavaOperation& operation);
  std::unique_ptr<console_manager> OpenConsole();

  ConsoleDeviceAccess& access_;
  ConsoleFactory console_;
};
