/*
 * Sets up and tears down the surroundings in which the driver runs in tests, and offers small
 * helpers to read logs, requests and database names. The fixture registers the program's texts and
 * pins the local time before a driver is made. A driver is then bound to the recording host and,
 * if a device is connected, to that connection. Teardown runs the other way round, with the driver
 * going first.
 */
#pragma once
// What the driver's tests share: a pinned day (2026-12-16) and the
// program's texts, a driver bound to a recording host, and a simulated
// device holding the data set.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/driver/BackupRestoreDriver.h"
#include "backup/support/DatabaseDeviceFixture.h"
#include "backup/support/RecordingDriverHost.h"
#include "device_config/LogCapture.h"
#include "foundation/text/ResourceInstance.h"
#include "platform/devsim/desktop/DeviceDataSet.h"
#include "platform/filesystem/ShellFolders.h"
#include "platform/time/LocalTime.h"
#include "platform/time/TimeZoneInformation.h"

namespace backup_test {

// The weekday is taken as given and not worked out from the date. The default 3 is Wednesday,
// which fits 2026-12-16; another date needs its own value where the weekday matters.
inline win::SYSTEMTIME Day(WORD year, WORD month, WORD day, WORD hour = 10, WORD minute = 0, WORD second = 0,
                           WORD weekday = 3) {
  win::SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wDayOfWeek = weekday;
  return t;
}

inline std::string DocumentsFolder() {
  char path[260] = {};
  win::SHGetFolderPathA(nullptr, win::CSIDL_PERSONAL | win::CSIDL_FLAG_CREATE, nullptr, 0, path);
  return path;
}

inline std::string Texts(LogCapture& log) {
  std::string all;
  for (const std::string& t : log.Texts()) all += t + "\n";
  return all;
}

// Compares whole lines and returns the priority of the first match, or -1 if the text was not
// logged.
inline int PriorityOf(LogCapture& log, const std::string& text) {
  for (const LogCapture::Line& l : log.Lines())
    if (l.text == text) return l.priority;
  return -1;
}

class DriverFixture : public DatabaseDeviceFixture {
 protected:
  void SetUp() override {
    DatabaseDeviceFixture::SetUp();
    ASSERT_TRUE(RegisterProgramStrings());
    platform::SetLocalTimeSource([] { return Day(2026, 12, 16); });
  }
  void TearDown() override {
    // The driver was given a bare pointer to the connection, so it goes before the base class
    // tears down.
    driver.reset();
    platform::SetLocalTimeSource(nullptr);
    // SetUp does not set this source, but a test may, and it would outlast the test.
    platform::SetTimeZoneInformationSource(nullptr);
    DatabaseDeviceFixture::TearDown();
  }

  // A device with the data set, connected, and a driver on it.
  void ConnectDataSet(uint32_t pin = 0x4650) {
    Connect([](const std::string& name) {
      std::string error;
      ASSERT_TRUE(devsim::WriteDeviceDataSet(name, &error)) << error;
    }, pin);
    MakeDriver();
  }
  void MakeDriver(const char* folder = nullptr) {
    driver = std::make_unique<loader_backup_restore>(folder);
    driver->set(&host);
    if (connection) driver->set_connection(connection.get());
  }

  // The record-reading requests (0x42, 0x4F) of a database id.
  int ReadsOf(uint16_t id) {
    int n = 0;
    // The id follows the request byte, low byte first: 34 12 is id 0x1234. Requests shorter than
    // three bytes are skipped before they are indexed.
    for (const auto& r : Requests())
      if (r.size() >= 3 && (r[0] == 0x42 || r[0] == 0x4F) && (r[1] | r[2] << 8) == id) ++n;
    return n;
  }

  RecordingDriverHost host;
  std::unique_ptr<loader_backup_restore> driver;
};

inline std::vector<std::string> Names(IDeviceDatabases* databases) {
  std::vector<std::string> names;
  for (DatabasesIterator it = databases->begin(), end = databases->end(); it != end; ++it)
    names.push_back((*it)->get_name());
  return names;
}

}  // namespace backup_test
