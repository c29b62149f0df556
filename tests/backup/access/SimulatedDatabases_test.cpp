// A device filled the way a user fills one (loader-devsim db), then read
// and written by the client.

#include <gtest/gtest.h>

#include <sstream>

#include "backup/support/DatabaseDeviceFixture.h"
#include "platform/devsim/desktop/DatabaseCommand.h"
#include "platform/devsim/simulator/Simulator.h"

namespace {

// Runs the database command inside the test process and returns its exit code. When output is
// given it is overwritten, not appended to, with the normal text followed by the error text, so a
// check can look for a message without knowing which stream carried it.
int Db(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::ostringstream out, err;
  const int code = devsim::RunDatabaseCommand(args, out, err);
  if (output) *output = out.str() + err.str();
  return code;
}

class SimulatedDatabasesTest : public backup_test::DatabaseDeviceFixture {};

// Keep is a plain function and can capture nothing, so the test passes it the destination here. It
// must point to a live vector before Keep is handed to get_records.
std::vector<DatabaseRecord>* g_read = nullptr;
bool Keep(DatabaseRecord* record, uint32_t, int32_t code) {
  if (code == 0) g_read->push_back(*record);
  return true;
}

// The order matters: the tool fills the device before the client connects, because once the
// simulator holds the device the same commands answer 3, as the last checks show.
TEST_F(SimulatedDatabasesTest, FilledWithTheToolAndReadByTheClient) {
  std::string error;
  ASSERT_TRUE(devsim::CreateDeviceFolder("filled", devsim_test::Identity(0x4601), devsim::DeviceMode::Os, {}, &error))
      << error;
  const auto file = devsim::DevicesFolder().parent_path() / "contacts.txt";
  // Neither line names a handle, so the import numbers them itself: the first record reads back
  // with handle 1, and the record added later gets 3. Only the first has a field 2.
  ASSERT_TRUE(devsim::WritePrivateFile(
      file, "record uid=0x101 version=1 1:\"Jane Doe\" 2:\"555 0100\"\nrecord uid=0x102 version=1 1:\"Li Wei\"\n"));
  ASSERT_EQ(Db({"filled", "add", "Address Book"}), 0);
  ASSERT_EQ(Db({"filled", "import", file.string(), "Address Book"}), 0);

  ConnectTo(0x4601);
  Open();
  uint16_t id = 0;
  ASSERT_EQ(access->get_database_id("Address Book", &id), 0);
  ASSERT_EQ(id, 1);
  std::vector<DatabaseRecord> read;
  g_read = &read;
  bool probed = false;
  ASSERT_EQ(access->get_records(id, Keep, 0, nullptr, 0, &probed), 0);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].unique_id, 0x101u);
  EXPECT_EQ(read[0].handle, 1);
  const DatabaseRecordField* phone = read[0].find_first_field(2);
  ASSERT_NE(phone, nullptr);
  // The text is built from the data pointer and the length, so the check needs no terminating zero
  // in the field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(phone->data), phone->length), "555 0100");

  DatabaseRecord added;
  added.unique_id = 0x103;
  added.add_text_field(1, u"M\u00fcller", -1, 0x07, false);
  ASSERT_EQ(access->add_record(id, &added), 0);
  std::string text;
  // The file is read while the client is still connected, which shows that the added record
  // reaches it without a disconnect.
  ASSERT_TRUE(devsim::ReadWholeFile(devsim::DatabasesFolder("filled") / "1.db", &text));
  EXPECT_NE(text.find("record handle=1 "), std::string::npos);
  // rfind finds the last record and the comparison runs to the end of the file, so nothing may
  // follow it. The u-umlaut is stored as the single byte fc, not as a two-byte UTF-8 sequence.
  EXPECT_EQ(text.substr(text.rfind("record ")),
            "record handle=3 uid=0x103 version=0 dirty=0 codepage=0 state=0 1:\"M\\xfcller\"\n");
  // The simulator holds the device now: the tool may not change it.
  EXPECT_EQ(Db({"filled", "add", "Tasks"}), 3);
  EXPECT_EQ(Db({"filled", "import", file.string(), "Address Book"}), 3);
}

// Works through the tool alone, with no client connected. The steps build on each other: Address
// Book, Notes and Copy take the ids 1, 2 and 3 that the final list expects.
TEST(SimulatedDatabaseFiles, BadLinesAndPlainBackups) {
  std::string error, output;
  ASSERT_TRUE(devsim::CreateDeviceFolder("files", devsim_test::Identity(0x4602), devsim::DeviceMode::Os, {}, &error));
  const auto folder = devsim::DevicesFolder().parent_path();
  ASSERT_EQ(Db({"files", "add", "Address Book", "--tag", "2=\"Work\""}), 0);
  // The first line is good and the second is not, since zz is no hex value. The import must drop
  // the good line too, so the list below still counts 0 records.
  ASSERT_TRUE(devsim::WritePrivateFile(folder / "bad.txt", "record uid=0x1 1:\"ok\"\nrecord uid=0x2 1:zz\n"));
  EXPECT_EQ(Db({"files", "import", (folder / "bad.txt").string(), "Address Book"}, &output), 1);
  EXPECT_NE(output.find("line 2"), std::string::npos) << output;
  ASSERT_EQ(Db({"files", "list"}, &output), 0);
  EXPECT_EQ(output, "1 0 0 Address Book\n") << "nothing changed";
  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  // Exit code 1 stands for arguments the tool refuses, such as a taken name or a device name with
  // a path in it; 2 stands for a database, device or file that is not found.
  for (const Case& c : {Case{{"files", "add"}, 1}, Case{{"files", "add", "X", "--id", "0"}, 1},
                        Case{{"files", "add", "X", "--bogus"}, 1}, Case{{"files", "add", "Address Book"}, 1},
                        Case{{"files", "show", "Nope"}, 2}, Case{{"nodevice", "list"}, 2},
                        Case{{"files", "melt"}, 1}, Case{{"../x", "list"}, 1},
                        Case{{"files", "import", (folder / "missing.txt").string()}, 2}}) {
    EXPECT_EQ(Db(c.args, &output), c.exit) << c.args[1] << " " << output;
  }

  // The 68-byte plain backup: one database of five letters, one record.
  std::string backup = "Corvanthessilaine Backup/Restore File\n";
  const uint8_t tail[] = {0x02, 0x00, 0x01, 0x00, 0x06, 0x00, 'N', 'o', 't', 'e', 's', 0x00, 0x00, 0x00, 0x0C,
                          0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x04, 0x03, 0x02, 0x01, 0x02, 0x00, 0x03, 0x61, 0x62};
  backup.append(reinterpret_cast<const char*>(tail), sizeof tail);
  // The heading line has 38 bytes and the table 30; this check catches a slip in either before the
  // import is blamed.
  ASSERT_EQ(backup.size(), 68u);
  ASSERT_TRUE(devsim::WritePrivateFile(folder / "plain.bak", backup));
  ASSERT_EQ(Db({"files", "import", (folder / "plain.bak").string()}, &output), 0) << output;
  ASSERT_EQ(Db({"files", "show", "Notes"}, &output), 0);
  EXPECT_NE(output.find("record handle=5 uid=0x1020304 version=1 dirty=0 codepage=0 state=0 3:\"ab\""),
            std::string::npos)
      << output;
  std::string protectedFile = "Corvanthessilaine Backup/Restore File Encryption\n";
  protectedFile += std::string(12, '\0');
  ASSERT_TRUE(devsim::WritePrivateFile(folder / "locked.bak", protectedFile));
  EXPECT_EQ(Db({"files", "import", (folder / "locked.bak").string()}, &output), 1);

  // show output imported under another name gives equal records.
  ASSERT_TRUE(devsim::WritePrivateFile(folder / "rec.txt", "record handle=9 uid=0x7 state=4 4:\"a\\\"b\\\\c\" 5:00ff10\n"));
  ASSERT_EQ(Db({"files", "import", (folder / "rec.txt").string(), "Address Book"}), 0);
  std::string shown, copied;
  ASSERT_EQ(Db({"files", "show", "Address Book"}, &shown), 0);
  ASSERT_TRUE(devsim::WritePrivateFile(folder / "shown.txt", shown));
  ASSERT_EQ(Db({"files", "import", (folder / "shown.txt").string(), "Copy"}, &output), 0) << output;
  ASSERT_EQ(Db({"files", "show", "Copy"}, &copied), 0);
  // The comparison starts at the first record, because the lines before it may differ between the
  // two databases.
  EXPECT_EQ(copied.substr(copied.find("record")), shown.substr(shown.find("record")));
  EXPECT_NE(copied.find("tag 2 = \"Work\""), std::string::npos);
  ASSERT_EQ(Db({"files", "list"}, &output), 0);
  EXPECT_EQ(output, "1 1 0 Address Book\n2 1 0 Notes\n3 1 0 Copy\n");
  std::error_code ec;
  std::filesystem::remove_all(devsim::DeviceFolderPath("files"), ec);
}

}  // namespace
