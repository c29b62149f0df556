#pragma once
// A simulated device with databases, its desktop channel connection, and a
// capture of the debug log down to the data-trace level.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/access/DeviceDatabaseAccess.h"
#include "logging/DebugLogCaptureSink.h"
#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/devsim/desktop/DatabaseService.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace backup_test {

inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Runs the process-wide logger at level 7 into a capture sink.
class LevelSevenLog {
 public:
  LevelSevenLog() {
    DebugLogger::Instance()->SetLevels(7, 0, 0, 0);
    running_ = std::make_unique<RunningDebugLogger>();
  }
  ~LevelSevenLog() { Stop(); }
  // Drains the logger; the lines are complete afterwards.
  void Stop() {
    if (running_) {
      running_->Stop();
      lines_ = running_->sink.Lines();
      running_.reset();
      DebugLogger::Instance()->SetLevels(0, 0, 0, 0);
    }
  }
  // The level of the first line with that text (after Stop), or -1.
  int LevelOf(const std::string& text) {
    for (const CapturedLine& l : lines_)
      if (Narrow(l.text) == text) return l.level;
    return -1;
  }
  bool Has(const std::string& text) { return LevelOf(text) >= 0; }
  const std::vector<CapturedLine>& Lines() const { return lines_; }

 private:
  std::unique_ptr<RunningDebugLogger> running_;
  std::vector<CapturedLine> lines_;
};

class QuietChannelNotify : public desktop_device_connection::IDesktopChannelConnectionNotify {
 public:
  void on_disconnected(desktop_device_connection::IDevice*) override {}
  void on_data(desktop_device_connection::IDevice*) override {}
  bool password_required(desktop_device_connection::IDevice*, int32_t, int32_t, WCHAR*) override { return false; }
};

class DatabaseDeviceFixture : public devsim_test::SimulatorFixture {
 protected:
  void TearDown() override {
    access.reset();
    connection.reset();
    device.reset();
    monitor.reset();
    if (sim) devsim::ResetDatabaseTestState(*sim);
    sim.reset();
    devsim::Controls().receiveWaitMs = 120000;
    set_database_answer_limit(16u * 1024 * 1024);
    devsim_test::SimulatorFixture::TearDown();
  }

  // Makes the device (its files written first by prepare) and connects.
  void Connect(const std::function<void(const std::string& name)>& prepare = nullptr,
               uint32_t pin = 0x4600) {
    const std::string name = "db" + std::to_string(pin);
    sim = Make(name, pin);
    ASSERT_TRUE(sim);
    if (prepare) prepare(name);
    ConnectTo(pin);
  }

  // Connects to a device already attached (or loaded from its folder).
  void ConnectTo(uint32_t pin) {
    if (!sim) sim = devsim::Simulator::Instance().FindByPin(pin);
    ASSERT_TRUE(sim);
    ASSERT_EQ(create_device_monitor(nullptr, &monitor), 0);
    ASSERT_EQ(monitor->start_monitor(), 0);
    ASSERT_EQ(monitor->get_device(pin, 0, &device), 0);
    ASSERT_EQ(device->open_channel(&channelNotify, &connection), 0);
  }

  void Open() { ASSERT_TRUE(create_device_database_access(connection.get(), nullptr, &access)); }

  std::vector<std::vector<uint8_t>> Requests() {
    sim->Thread().Flush();
    return devsim::DatabaseRequests(*sim);
  }
  std::vector<uint32_t> Replies() {
    sim->Thread().Flush();
    return devsim::DatabaseReplies(*sim);
  }
  void AddFault(const std::string& line) {
    devsim::Fault f;
    ASSERT_TRUE(devsim::ParseFault(line, &f)) << line;
    sim->Faults().Add(f);
  }

  QuietChannelNotify channelNotify;
  std::shared_ptr<devsim::SimulatedDevice> sim;
  managed_object_ptr<desktop_device_connection::IDeviceMonitor> monitor;
  managed_object_ptr<desktop_device_connection::IDevice> device;
  managed_object_ptr<desktop_device_connection::IDesktopChannelConnection> connection;
  managed_object_ptr<IDeviceDatabaseAccess> access;
};

// Writes a database file in the simulator's own syntax.
inline void WriteDatabase(const std::string& device, uint16_t id, const std::string& text) {
  devsim::SimDatabase db;
  std::string error;
  int line = 0;
  ASSERT_TRUE(devsim::ParseDatabaseText(text, &db, &error, &line)) << error << " line " << line;
  db.id = id;
  ASSERT_TRUE(devsim::WriteSimDatabase(device, db));
}

inline void WriteSettings(const std::string& device, const std::string& text) {
  std::filesystem::create_directories(devsim::DatabasesFolder(device));
  ASSERT_TRUE(devsim::WritePrivateFile(devsim::DatabasesFolder(device) / "settings", text));
}

}  // namespace backup_test
