#pragma once
// The ARM programmer on the simulator's whole devices. SimEngineFactory
// opens the real USB driver and makes the real engine over the fixture's
// RAM-loader rows, with the test environment and a radio loader whose
// pauses cost nothing; ARMOnDevice makes a device and connects the
// programmer to it on a manual clock.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PresetDevice.h"
#include "cfp/engine/CFP_Imp.h"
#include "cfp/engine/VandrelRadioLink.h"
#include "cfp/model/ramlibrary/RamImageLibrary.h"
#include "cfp/transport/USBDriver.h"
#include "device_config/LogCapture.h"
#include "programmers/EngineFactory.h"
#include "programmers/arm/ARMProgrammer.h"
#include "programmers/support/ManualProgrammerClock.h"
#include "programmers/support/QuickVandrelClock.h"
#include "programmers/support/RecordingProgrammerSink.h"
#include "programmers/support/UsbEnumLockRecorder.h"

// The real engine, except for the results a test forces.
class ScriptedSimEngine : public QOR_CFP::CFP_Imp {
 public:
  using QOR_CFP::CFP_Imp::CFP_Imp;
  int LoadFlashImage(QOR_CFP::PlantFileImage* set, bool skipUnchanged, bool forceRadio) override {
    if (loadResult) return *loadResult;
    return QOR_CFP::CFP_Imp::LoadFlashImage(set, skipUnchanged, forceRadio);
  }
  std::optional<int> loadResult;
};

class SimEngineFactory : public EngineFactory {
 public:
  SimEngineFactory() {
    rows.assign(QOR_CFP::RamImageLibraryTable(), QOR_CFP::RamImageLibraryTable() + QOR_CFP::RamImageLibraryCount());
    for (auto& row : rows)
      if (row.hardwareId == 0x505 && row.imageType == 10) row.options = 0;
  }

  std::unique_ptr<QOR_CFP::USBDriver> CreateUSBDriver(QOR_CFP::Notifier* notifier) override {
    Note("CreateUSBDriver");
    if (!makeTransport) return nullptr;
    QOR_CFP::USBDriverTimings timings;
    timings.closeChannelWaitMs = 50;
    return std::unique_ptr<QOR_CFP::USBDriver>(QOR_CFP::CreateUSBDriver(notifier, timings));
  }
  std::unique_ptr<QOR_CFP::CFP> CreateCFP(QOR_CFP::Transport* transport, QOR_CFP::Notifier* notifier,
                                          uint32_t typeFilter, QOR_CFP::HardwareStruct* table,
                                          uint32_t rowCount) override {
    Note("CreateCFP " + std::to_string(typeFilter) + " " + std::to_string(table != nullptr) + " " +
         std::to_string(rowCount));
    if (!makeEngine) return nullptr;
    auto* engine = new ScriptedSimEngine(transport, notifier, typeFilter, rows.data(),
                                         static_cast<uint32_t>(rows.size()));
    engine->loadResult = loadResult;
    cfp_test::UseTestEnvironment(*engine);
    engine->SetRadioModemFactory([](QOR_CFP::CFP* owner, QOR_CFP::Transport* link, QOR_CFP::Notifier* to,
                                    bool tunnel) {
      return QOR_CFP::MakeVandrelRadioLink(owner, link, to, tunnel, &QuickVandrelClock::Instance());
    });
    std::lock_guard<std::mutex> hold(lock_);
    last_ = engine;
    return std::unique_ptr<QOR_CFP::CFP>(engine);
  }

  // The engine made last; valid while the programmer holds its connection.
  QOR_CFP::CFP_Imp* LastEngine() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
  }
  std::vector<std::string> Journal() {
    std::lock_guard<std::mutex> hold(lock_);
    return journal_;
  }

  std::vector<QOR_CFP::HardwareStruct> rows;
  bool makeTransport = true;
  bool makeEngine = true;
  // What the engines' LoadFlashImage answers instead of writing.
  std::optional<int> loadResult;

 private:
  void Note(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    journal_.push_back(std::move(call));
  }

  std::mutex lock_;
  std::vector<std::string> journal_;
  QOR_CFP::CFP_Imp* last_ = nullptr;
};

// The desktop row starts the radio-tunnel loader, so the RAM loader carries
// the radio and the engine has a radio-modem loader.
inline void UseTunnelRow(std::vector<QOR_CFP::HardwareStruct>& rows) {
  const QOR_CFP::HardwareStruct* tunnel = nullptr;
  for (const auto& row : rows)
    if (row.hardwareId == 0x505 && row.imageType == 8) tunnel = &row;
  if (!tunnel) return;
  const QOR_CFP::HardwareStruct copy = *tunnel;
  for (auto& row : rows)
    if (row.hardwareId == 0x505 && row.imageType == 10) {
      row.image = copy.image;
      row.imageLength = copy.imageLength;
    }
}

class ARMOnDevice : public cfp_test::PresetFixture {
 protected:
  ARMOnDevice() : installed_(factory_), programmer_(clock_) { programmer_.sink = &sink_; }

  void TearDown() override {
    programmer_.Disconnect();
    cfp_test::PresetFixture::TearDown();
  }

  // The device of a preset, with nothing of the fixture's own left open on it.
  void MakeArmDevice(const std::string& preset, int nandKind = 1) {
    MakeDevice(preset, nandKind);
    recorder_.reset();
    if (driver_) driver_->Close();
    driver_.reset();
  }
  ConnectParams Usb(const std::string& password = "") const {
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    params.pin = device_->Identity().pin;
    const std::string guid = device_->Identity().guid;
    params.deviceGuid.assign(guid.begin(), guid.end());
    params.password = password;
    return params;
  }

  SimEngineFactory factory_;
  ScopedEngineFactory installed_;
  UsbEnumLockRecorder locks_;
  ManualProgrammerClock clock_;
  RecordingProgrammerSink sink_;
  ARMProgrammer programmer_;
};
