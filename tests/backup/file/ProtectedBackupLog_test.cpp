// What the protected backup reader tells, and when: nothing of the image
// before its check value is known good.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backup/file/DeviceDatabaseSerialize.h"
#include "backup/support/BackupImages.h"
#include "backup/support/DatabaseDeviceFixture.h"

namespace {

using namespace backup_test;

// The serializer's lines, down to the data-trace level, while load runs.
std::vector<std::string> SerializerLines(const std::function<void()>& load) {
  LevelSevenLog log;
  load();
  log.Stop();
  std::vector<std::string> lines;
  for (const CapturedLine& line : log.Lines()) {
    const std::string text = Narrow(line.text);
    if (text.find("IDeviceDatabaseSerializeImpl") != std::string::npos) lines.push_back(text);
  }
  return lines;
}

TEST(ProtectedBackupLog, NothingOfTheImageIsToldBeforeItsCheckValue) {
  const std::string path = std::string(getenv("LOADER_HOME")) + "/silent.backup";
  managed_object_ptr<IDeviceDatabaseSerialize> serialize;
  ASSERT_TRUE(create_device_database_serialize(&serialize));
  auto load = [&](const Bytes& file, int32_t expected) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    IDeviceDatabases* out = nullptr;
    EXPECT_EQ(serialize->load_database(path.c_str(), &out, "pw"), expected);
    EXPECT_EQ(out, nullptr);
  };
  // What a plain reader would report: a record whose field runs past it,
  // then a record for a database that is not there.
  const Bytes image = Image(2, {"A"}, Cat(Hex("00 00 09 00 00 00 01 05 00 04 03 02 01 00 00"),
                                         Hex("05 00 07 00 00 00 01 05 00 04 03 02 01")));
  const std::vector<std::string> silent = {
      "[IDeviceDatabaseSerializeImpl::GetFileEncryptionBody] CRC32 failed. Error: 54",
      "[IDeviceDatabaseSerializeImpl::load_database_encryption] GetFileEncryptionBody failed."};
  EXPECT_EQ(SerializerLines([&] { load(Protect(image, "pw", false), 16); }), silent);
  EXPECT_EQ(serialize->last_load_warning().kind, BackupLoadWarning::Kind::None);

  // The same image once its check value holds: the bad index is told.
  const std::vector<std::string> told = {
      "[IDeviceDatabaseSerializeImpl::load_database_encryption] Invalid database id. ID: 5"};
  EXPECT_EQ(SerializerLines([&] { load(Protect(image, "pw"), 17); }), told);
  std::filesystem::remove(path);
}

}  // namespace
