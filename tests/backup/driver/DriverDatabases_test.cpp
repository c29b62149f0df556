// The driver's database backup and restore against a simulated device with
// the data set: what is left out, what a cut or refused record does to
// the texts and flags, progress records, and the device's clock.

#include <cstdlib>

#include "backup/driver/DriverTestSupport.h"
#include "backup/support/CuttingConnection.h"
#include "backup/support/FailingConnection.h"
#include "foundation/timezone/DeviceTimeZone.h"

namespace backup_test {
namespace {

class DriverDatabases : public DriverFixture {};

TEST_F(DriverDatabases, APartialBackupLeavesTheMessagesOutAndAFullOneTakesThem) {
  LogCapture log;
  ConnectDataSet();
  managed_object_ptr<IDeviceDatabases> partial;
  std::string failed;
  bool diagnostic = false, services = false;
  ASSERT_EQ(driver->backup_databases(&partial, false, &failed, &diagnostic, nullptr, &services, nullptr, 0), 0);
  std::vector<std::string> names = Names(partial.get());
  EXPECT_EQ(std::count(names.begin(), names.end(), "Messages"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Purged Messages"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Address Book"), 1);
  // Zero reads show that the two message databases are left out before their records are fetched,
  // not dropped afterwards.
  EXPECT_EQ(ReadsOf(3), 0);
  EXPECT_EQ(ReadsOf(5), 0);
  EXPECT_EQ(PriorityOf(log, "Excluding \"Messages\" and \"Purged Messages\" from database backup list"), 10);
  EXPECT_EQ(failed, "");
  EXPECT_FALSE(diagnostic);
  EXPECT_TRUE(services);

  managed_object_ptr<IDeviceDatabases> full;
  ASSERT_EQ(driver->backup_databases(&full, true, &failed, nullptr, nullptr, nullptr, nullptr, 0), 0);
  managed_object_ptr<IDeviceDatabase> messages;
  ASSERT_TRUE(full->find_by_name("Messages", &messages));
  EXPECT_EQ(messages->get_record_count(), 30u);
  EXPECT_EQ(PriorityOf(log, "Performing full backup (no databases excluded)"), 10);
  EXPECT_EQ(PriorityOf(log, "Message Backup check: 30 entries expected, 30 actual"), 10);
  EXPECT_EQ(driver->database_results().at("Messages").succeeded, 30);
}

TEST_F(DriverDatabases, EveryMessageUnreadableTriggersTheDiagnosticAndKeepsTheLog) {
  LogCapture log;
  ConnectDataSet();
  // The range 0x3001 to 0x301E covers the 30 messages, and 0x6001 is the one record of "Driftwhale
  // Services": 31 cuts in all.
  auto* cutting = new CuttingConnection(connection.get(), [](uint32_t uid) {
    return (uid >= 0x3001 && uid <= 0x301E) || uid == 0x6001;
  });
  driver->set_connection(cutting);
  // The driver holds its own reference, which is what keeps cutting alive for the count read
  // below.
  cutting->Release();
  managed_object_ptr<IDeviceDatabases> full;
  std::string failed;
  // Each flag starts at the opposite of what is expected, so the checks prove that the call wrote
  // both.
  bool diagnostic = false, services = true;
  // Unreadable records do not fail the backup: the call returns 0, and the loss shows in the text,
  // the flags and the log.
  ASSERT_EQ(driver->backup_databases(&full, true, &failed, &diagnostic, nullptr, &services, nullptr, 0), 0);
  EXPECT_EQ(cutting->cuts, 31);
  EXPECT_TRUE(diagnostic);
  EXPECT_FALSE(services);
  EXPECT_EQ(failed, "\n   [Driftwhale Services] 0 of 1 entries retrieved\n   [Messages] 0 of 30 entries retrieved");
  EXPECT_EQ(PriorityOf(log, "Triggering Message Backup diagnostic mechanism"), 1);
  EXPECT_EQ(PriorityOf(log, "Error code 0x4 encountered while backing up database \"Messages\""), 1);
}

TEST_F(DriverDatabases, RestoreNamesRefusedAddsAndUnsupportedFormats) {
  LogCapture log;
  ConnectDataSet();
  managed_object_ptr<IDeviceDatabases> backup;
  std::string failed;
  ASSERT_EQ(driver->backup_databases(&backup, false, &failed, nullptr, nullptr, nullptr, nullptr, 0), 0);
  // "Address Book" goes first: its 2nd, 5th and 9th adds are refused for
  // want of room.
  AddFault("QORDESKTOPCHANNEL db-status 0x41 2 2");
  AddFault("QORDESKTOPCHANNEL db-status 0x41 2 5");
  AddFault("QORDESKTOPCHANNEL db-status 0x41 2 9");
  bool activation = false;
  // The call is handed a reference of its own, so that the managed pointer keeps the one it will
  // release later.
  backup->AddRef();
  EXPECT_EQ(driver->restore_databases(backup.get(), &failed, &activation, false, nullptr, 0), 0);
  // Three of the twelve adds are refused, which leaves 9. Refusals appear in this text while the
  // call itself still returns 0.
  EXPECT_EQ(failed, "\"Address Book\" 9 of 12 entries restored");
  EXPECT_TRUE(activation);
  EXPECT_EQ(PriorityOf(log, "\"Calendar\" restore starting (6 records)"), 10);
  EXPECT_EQ(PriorityOf(log, "\"Calendar\" restore completed (6 records)"), 10);

  // Every restore record of "Calendar", in the driver's shape.
  std::vector<LoaderProgress> calendar;
  for (const LoaderProgress& p : host.Progress())
    if (p.subTaskMessage == "Database: Calendar" && p.message == "Restore Progress") calendar.push_back(p);
  ASSERT_EQ(calendar.size(), 6u);
  for (size_t i = 0; i < calendar.size(); ++i) {
    EXPECT_EQ(calendar[i].kind, 4);
    EXPECT_EQ(calendar[i].message, "Restore Progress");
    EXPECT_EQ(calendar[i].currentSubTask, 6);
    EXPECT_EQ(calendar[i].totalSubTasks, calendar[i].totalSteps);
    EXPECT_EQ(calendar[i].subTaskCurrentStep, static_cast<int>(i + 1));
    EXPECT_EQ(calendar[i].subTaskTotalSteps, 6);
  }

  // Held databases whose encodings the device does not share.
  managed_object_ptr<IDeviceDatabases> odd;
  ASSERT_TRUE(create_device_databases(&odd));
  // Added in the order Tasks, Calendar, yet the text below names Calendar first: the message does
  // not follow the order of adding.
  for (const char* name : {"Tasks", "Calendar"}) {
    IDeviceDatabase* db = nullptr;
    ASSERT_TRUE(create_device_database(name, &db));
    DatabaseEncodingList list;
    list.codes[0] = 0x07;
    list.count = 1;
    db->set_encodings(list);
    auto* record = new DatabaseRecord;
    record->unique_id = 1;
    record->add_field(1, "x", 1, false);
    db->add_record(record);
    odd->add_database(db);
    db->Release();
  }
  std::string unsupported;
  odd->AddRef();
  // Unsupported formats do not fail the call either. The activation flag is still true from the
  // first restore, so the false below shows that this call cleared it.
  EXPECT_EQ(driver->restore_databases(odd.get(), &unsupported, &activation, false, nullptr, 0), 0);
  EXPECT_EQ(unsupported, "\"Calendar\" data format not supported, \"Tasks\" data format not supported");
  EXPECT_FALSE(activation);  // no "Driftwhale Services" restored
}

TEST_F(DriverDatabases, ChannelFailuresDeviceStatusesAndAStoppingFrontEnd) {
  LogCapture log;
  ConnectDataSet();
  // The front end's false does not stop a backup.
  host.progressAnswer = false;
  managed_object_ptr<IDeviceDatabases> all;
  std::string failed;
  ASSERT_EQ(driver->backup_databases(&all, false, &failed, nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_GT(host.Progress().size(), 12u);

  // The driver's own summary read keeps the device's status for its text.
  AddFault("QORDESKTOPCHANNEL db-status 0x4A 0x1F");
  AddFault("QORDESKTOPCHANNEL db-status 0x51 0x1F");
  managed_object_ptr<IDeviceDatabases> none;
  EXPECT_EQ(driver->backup_databases(&none, false, &failed, nullptr, nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(PriorityOf(log, "get_databases_summary failed. Error: Error: 0x6 Detailed Device Error: 0x1F"), 10)
      << Texts(log);
  EXPECT_FALSE(none);
  managed_object_ptr<IDeviceDatabase> missing;
  EXPECT_FALSE(driver->get_device_database("No Such Database", &missing, nullptr, 0));

  // The connection breaks partway through the receives. Unlike a single cut record, this ends the
  // whole backup: it returns 5 and hands out nothing of what was read.
  auto* failing = new FailingConnection(connection.get(), "recv", 30, 0x80004005);
  driver->set_connection(failing);
  failing->Release();
  managed_object_ptr<IDeviceDatabases> cut;
  EXPECT_EQ(driver->backup_databases(&cut, true, &failed, nullptr, nullptr, nullptr, nullptr, 0), 5);
  EXPECT_FALSE(cut);
}

TEST_F(DriverDatabases, ProgressResultsElevenAndTwelve) {
  MakeDriver();
  // The same object is reported twice under different names, so the driver has to file each result
  // during the call. Both results count all 4 records as failed, but only 11 also sets
  // unsupported.
  auto* p = new IDeviceDatabaseProgressImpl;
  p->operation = 2;
  p->database_name = "Tasks";
  p->database_records = 4;
  p->last_result = 11;
  driver->on_progress(p);
  p->database_name = "Memo";
  p->last_result = 12;
  driver->on_progress(p);
  p->Release();
  const DatabaseTransferResult& tasks = driver->database_results().at("Tasks");
  EXPECT_TRUE(tasks.unsupported);
  EXPECT_EQ(tasks.failed, 4);
  const DatabaseTransferResult& memo = driver->database_results().at("Memo");
  EXPECT_FALSE(memo.unsupported);
  EXPECT_EQ(memo.failed, 4);
}

class DeviceClock : public DriverFixture {
 protected:
  // TZ belongs to the whole process, and tzset makes the C library read the change; without both
  // calls the last zone would carry over into later tests.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
    DriverFixture::TearDown();
  }
  // Gives the latest request that starts with 0x59, or an empty vector if none was sent. Taking
  // the last match passes over the requests of earlier cases.
  std::vector<uint8_t> LastDateRequest() {
    std::vector<uint8_t> last;
    for (const auto& r : Requests())
      if (!r.empty() && r[0] == 0x59) last = r;
    return last;
  }
};

TEST_F(DeviceClock, SendsLocalTimeTheZoneOffsetAndItsDaylightMarks) {
  LogCapture log;
  ConnectDataSet();
  // The offset byte counts steps of six minutes: five hours west is -300 / 6 = -50, or 0xCE, and
  // 5:45 east is 345 / 6 = 57.5, cut to 57, or 0x39. TZ strings use the opposite sign, so
  // "<+13>-13" lies east: 780 / 6 = 130, or 0x82, more than a signed byte holds.
  struct Case {
    const char* zone;
    win::SYSTEMTIME time;
    uint8_t offset;
    // 0x80 marks a zone with daylight rules and the lowest bit daylight time in force, so one zone
    // gives 0x80 in early March and 0x81 in July. The offset byte stays at standard time in both.
    uint8_t daylight;
  } cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", Day(2024, 3, 5, 14, 7, 9, 2), 0xCE, 0x80},
      {"EST5EDT,M3.2.0,M11.1.0", Day(2024, 7, 2, 14, 7, 9, 2), 0xCE, 0x81},
      {"UTC0", Day(2024, 7, 2, 14, 7, 9, 2), 0x00, 0x00},
      {"<+0545>-5:45", Day(2024, 7, 2, 14, 7, 9, 2), 0x39, 0x00},
      {"<+13>-13", Day(2024, 7, 2, 14, 7, 9, 2), 0x82, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    setenv("TZ", c.zone, 1);
    tzset();
    const win::SYSTEMTIME time = c.time;
    platform::SetLocalTimeSource([time] { return time; });
    ASSERT_TRUE(driver->set_device_date_time(nullptr, 0));
    uint16_t code = 0;
    // The code falls back to 0 when the zone has none. The last two bytes are thus compared with
    // what GetDeviceTimeZoneId reports, not with a fixed value.
    if (!GetDeviceTimeZoneId(&code)) code = 0;
    // After 0x59 come second, minute, hour, day, month and weekday, then the year with its low
    // byte first: 0xE8 0x07 is 0x07E8, or 2024. The zone code at the end is split the same way.
    const std::vector<uint8_t> expected = {0x59, 0x09, 0x07, 0x0E, static_cast<uint8_t>(c.time.wDay),
                                           static_cast<uint8_t>(c.time.wMonth), 0x02, 0xE8, 0x07,
                                           c.offset, 0x00, c.daylight, static_cast<uint8_t>(code),
                                           static_cast<uint8_t>(code >> 8)};
    EXPECT_EQ(LastDateRequest(), expected);
  }
  EXPECT_EQ(PriorityOf(log, "Time zone offset 780 minutes does not fit the device's offset byte."), 10);
}

TEST_F(DeviceClock, AnUnreadableZoneSendsNothingAndTheRestoreSaysSo) {
  LogCapture log;
  ConnectDataSet();
  platform::SetTimeZoneInformationSource([](win::TIME_ZONE_INFORMATION*) { return win::TIME_ZONE_ID_INVALID; });
  managed_object_ptr<IDeviceDatabases> empty;
  ASSERT_TRUE(create_device_databases(&empty));
  std::string failed;
  empty->AddRef();
  // Here the fourth argument is true, and the restore tries to set the clock even with no
  // databases to restore. The failure is logged while the call still returns 0, and no request
  // goes out with a made-up offset.
  EXPECT_EQ(driver->restore_databases(empty.get(), &failed, nullptr, true, nullptr, 0), 0);
  EXPECT_TRUE(LastDateRequest().empty());
  EXPECT_EQ(PriorityOf(log, "Failed to update device date and time."), 10);
}

}  // namespace
}  // namespace backup_test
