// The ARM programmer's load side on the simulator's whole devices: the
// checks of the OS against the connected bootrom, the battery check of a
// radio-carrying OS, the write with its action-log entries, and the console
// operations that erase or dump a device.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "ARMOnDevice.h"
#include "cfp/images/PlantContainerBuilder.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/fs/FileSystemImage.h"
#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/ramloader/RamLoaderPacket.h"
#include "cfp/support/ImageGenerator.h"
#include "device_config/DeviceConfig.h"
#include "foundation/text/ResourceInstance.h"
#include "LoaderVersion.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/radio/RadioState.h"
#include "platform/devsim/radio/RadioTestData.h"
#include "platform/devsim/simulator/Personality.h"

namespace {

using cfp_test::Bytes;
using Calls = std::vector<std::string>;

// Fetches the expected wording by id, so the tests need no second copy of a text from the string
// table.
std::string ResourceText(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

bool Has(LogCapture& log, const std::string& text) {
  for (const std::string& line : log.Texts())
    if (line == text) return true;
  return false;
}

// Puts the file into the LOADER_HOME folder, which must be set, since a std::string cannot be
// built from a null pointer. The stream is a temporary, closed at the end of its statement, so the
// file is complete when the path is returned. An existing file of that name is overwritten.
std::string WriteFile(const std::string& name, const Bytes& bytes) {
  const std::string path = std::string(std::getenv("LOADER_HOME")) + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Built from the byte range and not from a C string, so zero bytes in an image are kept.
std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Makes a small OS image of 0x20000 bytes without a kernel. The change runs after these defaults
// and can therefore override them.
Bytes OsBytes(const std::function<void(cfp_test::OsImageSpec&)>& change = nullptr) {
  cfp_test::OsImageSpec spec;
  spec.size = 0x20000;
  spec.kernel = false;
  if (change) change(spec);
  return cfp_test::MakeOsImage(spec);
}

// The entries of the device's action log as the engine read them.
std::vector<std::string> ActionLogEntries(QOR_CFP::CFP_Imp& engine) {
  // Entries lie one after another, each ended by a zero byte, and an empty entry ends the list.
  // For "ab", 0, "cd", 0, 0 the pointer moves 3 bytes twice and then stops at the last zero.
  std::vector<std::string> out;
  const char* p = engine.GetActionLog().Copy();
  const char* end = p + engine.GetActionLog().Length();
  while (p < end && *p != '\0') {
    out.emplace_back(p);
    p += out.back().size() + 1;
  }
  return out;
}

// The length test comes first because the subtraction is unsigned and would wrap round for a text
// shorter than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class ARMLoad : public ARMOnDevice {
 protected:
  void SetUp() override {
    ARMOnDevice::SetUp();
    ASSERT_TRUE(RegisterProgramStrings());
  }

  // An OS module read from a factory set, with the test radio when asked.
  std::shared_ptr<ARMModule> SetModule(const std::string& name, const Bytes& os, bool withRadio) {
    std::vector<cfp_test::ContainerRecord> records = {{QOR_CFP::PlantFileImage::kOS, AsText(os)}};
    if (withRadio) {
      devsim::RadioImageSpec radio = devsim::SampleRadioImage(2);
      // Adds the id of the nor-radio device, so that the sample radio image names this hardware as
      // well.
      radio.hardwareIds.push_back(0x00000505u);
      const std::vector<uint8_t> file = devsim::BuildRadioImageFile(radio);
      records.push_back({QOR_CFP::PlantFileImage::kRadio, std::string(file.begin(), file.end())});
    }
    auto module = std::make_shared<ARMModule>(WriteFile(name, cfp_test::MakePlantContainer(records)).c_str());
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(module->IsValid());
    EXPECT_EQ(module->CarriesVandrelImage(), withRadio);
    return module;
  }
  DeviceConfig Target(std::shared_ptr<ARMModule> os) {
    DeviceConfig target;
    target.AddModule(std::move(os));
    return target;
  }
  // The order matters: the radio settings are stored under the device's name, so the device must
  // exist first, and they must be in place before Connect. The last check makes sure the engine
  // really found a radio, without which the battery tests would prove nothing.
  void ConnectWithRadio(uint32_t batteryMillivolts) {
    UseTunnelRow(factory_.rows);
    MakeArmDevice("nor-radio");
    devsim::RadioSettings settings = devsim::DefaultRadioSettings(2);
    settings.batteryMillivolts = batteryMillivolts;
    ASSERT_TRUE(devsim::WriteRadioSettings(device_->Name(), settings));
    ASSERT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
    ASSERT_NE(factory_.LastEngine()->GetVandrel(), nullptr);
  }
  // Counts the commands that alter flash, starting at a journal position the caller took earlier.
  // Commands from connecting are thereby left out.
  size_t FlashChanges(size_t from) {
    size_t changes = 0;
    const auto journal = Journal();
    for (size_t i = from; i < journal.size(); ++i)
      if (journal[i].command == QOR_CFP::RamLoader::kCmdEraseSector ||
          journal[i].command == QOR_CFP::RamLoader::kCmdFlashDataWrite ||
          journal[i].command == QOR_CFP::RamLoader::kCmdFlashDataErase)
        ++changes;
    return changes;
  }
  static std::string Version() {
    return "Sorvane v" + std::to_string(LOADER_VERSION_MAJOR) + "." + std::to_string(LOADER_VERSION_MINOR) + "." +
           std::to_string(LOADER_VERSION_PATCH) + "." + std::to_string(LOADER_VERSION_TWEAK);
  }
};

// CheckLoad reports in two ways. Its return value tells whether the check could be made, while
// faults of the OS are listed in the result, so 0 does not mean that the OS may be loaded.
TEST_F(ARMLoad, TheOSIsCheckedAgainstTheConnectedBootrom) {
  MakeArmDevice("nor-radio");
  ASSERT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
  // The signature cases below are meant for a secure bootrom, so the test stops here on any other
  // kind.
  ASSERT_TRUE(factory_.LastEngine()->GetBootrom()->IsSecure());

  auto good = SetModule("good.sfi", OsBytes(), false);
  DeviceConfig target = Target(good);
  LoadCheckResult check;
  EXPECT_EQ(programmer_.CheckLoad(target, check, false, false), 0);
  // Indexing the first problem is fine here, since the message is evaluated only when the list is
  // not empty.
  EXPECT_TRUE(check.problems.empty()) << check.problems[0].text;

  // No signature of either kind.
  auto unsigned_ = SetModule("unsigned.sfi", OsBytes([](cfp_test::OsImageSpec& spec) {
                               spec.trailer = cfp_test::Trailer::Unsigned();
                             }),
                             false);
  DeviceConfig bare = Target(unsigned_);
  LoadCheckResult unsignedCheck;
  EXPECT_EQ(programmer_.CheckLoad(bare, unsignedCheck, false, false), 0);
  ASSERT_EQ(unsignedCheck.problems.size(), 1u);
  EXPECT_EQ(unsignedCheck.problems[0],
            LoadProblem(6, 0, "unsigned.sfi",
                        "The digital signature on the system software is missing or invalid.  [A:0x0000001B]"));

  // Signed, but the bytes were changed afterwards.
  Bytes changed = OsBytes();
  // One changed byte breaks the signature. The CRC is then made right again, so that the image is
  // turned down for its signature and not for a bad checksum.
  changed[0x1000] ^= 0x5A;
  cfp_test::FixCrc(changed);
  auto forged = SetModule("forged.sfi", changed, false);
  DeviceConfig forgedTarget = Target(forged);
  LoadCheckResult forgedCheck;
  EXPECT_EQ(programmer_.CheckLoad(forgedTarget, forgedCheck, false, false), 0);
  ASSERT_EQ(forgedCheck.problems.size(), 1u);
  EXPECT_EQ(forgedCheck.problems[0].kind, 6);
  // Code 28 stands for a signature that does not match, whereas the unsigned image above gave
  // 0x1B, which is 27.
  EXPECT_EQ(forgedCheck.problems[0].text, ARMProgrammer::GetErrorText(28, true));

  // Without provisioned keys only the presence of a signature is tested.
  QOR_CFP::ImageKeyProvider::SetOverride("default", QOR_CFP::ImageKeySet{});
  // With an empty key set the same changed bytes pass, because a signature is present and nothing
  // can verify it. The log line is then the only sign of the weaker check.
  LogCapture log;
  auto forgedAgain = SetModule("forged2.sfi", changed, false);
  DeviceConfig noKeys = Target(forgedAgain);
  LoadCheckResult noKeysCheck;
  EXPECT_EQ(programmer_.CheckLoad(noKeys, noKeysCheck, false, false), 0);
  EXPECT_TRUE(noKeysCheck.problems.empty());
  EXPECT_TRUE(Has(log, "No image keys provisioned: the OS signature was checked for presence only"));
  // The override is not tied to this test's objects, so the test keys must be put back before the
  // next check.
  QOR_CFP::ImageKeyProvider::SetOverride("default", cfp_test::TestKeySet());

  // An OS made for other hardware.
  auto other = SetModule("other.sfi", OsBytes([](cfp_test::OsImageSpec& spec) { spec.hardwareId = 0x00000705; }),
                         false);
  DeviceConfig otherTarget = Target(other);
  LoadCheckResult otherCheck;
  EXPECT_EQ(programmer_.CheckLoad(otherTarget, otherCheck, false, false), 0);
  // Neither the number of problems nor the exact code is fixed here, only that the first one
  // blames this module and carries an ARM error code.
  ASSERT_FALSE(otherCheck.problems.empty());
  EXPECT_EQ(otherCheck.problems[0].kind, 6);
  EXPECT_EQ(otherCheck.problems[0].moduleName, "other.sfi");
  EXPECT_NE(otherCheck.problems[0].text.find(" [A:0x"), std::string::npos);

  // A module the database described is read when it is checked.
  const std::string path = WriteFile("deferred.sfi", OsBytes());
  // Built from a description alone: name, version and hardware id are given, and the file is not
  // opened yet. CheckLoad has to read it before it can test anything.
  auto deferred = std::make_shared<ARMModule>(path.c_str(), "deferred.sfi", "4.1.0.9", 0x505, nullptr, nullptr, 0,
                                              0, true);
  ASSERT_FALSE(deferred->IsImageLoaded());
  DeviceConfig deferredTarget = Target(deferred);
  LoadCheckResult deferredCheck;
  EXPECT_EQ(programmer_.CheckLoad(deferredTarget, deferredCheck, false, false), 0);
  EXPECT_TRUE(deferred->IsImageLoaded());
  EXPECT_TRUE(deferredCheck.problems.empty());
  // One whose file is gone has nothing to load.
  auto missing = std::make_shared<ARMModule>("/nonexistent/os.sfi", "missing.sfi", "4.1.0.9", 0x505, nullptr,
                                             nullptr, 0, 0, true);
  DeviceConfig missingTarget = Target(missing);
  LoadCheckResult missingCheck;
  // A file that cannot be read makes the check itself fail with 10, unlike a bad signature, which
  // returns 0 with an entry in the list.
  EXPECT_EQ(programmer_.CheckLoad(missingTarget, missingCheck, false, false), 10);
  EXPECT_EQ(programmer_.Disconnect(), 0);
}

// The battery is tested before the first flash command, so a refused load leaves the device as it
// was. 3500 mV is too low, while the next test loads with 3900 mV.
TEST_F(ARMLoad, ALowBatteryStopsTheLoadBeforeAnyWrite) {
  ConnectWithRadio(3500);
  auto os = SetModule("radio-os.sfi", OsBytes(), true);
  DeviceConfig target = Target(os);
  LogCapture log;
  // Marks the end of the journal so far, so that only commands sent by Load are counted.
  const size_t before = Journal().size();
  bool lost = true;
  EXPECT_EQ(programmer_.Load(target, false, false, &lost, nullptr), 11);
  // The suffix is hexadecimal and the log line decimal: 0x38 is 56.
  EXPECT_EQ(programmer_.lastError, ResourceText(6384) + " [A:0x00000038]");
  EXPECT_TRUE(Has(log, "Battery level: 3500 mV."));
  EXPECT_TRUE(Has(log, "Insufficient battery level for Vandrel loading. CFP error: 56"));
  EXPECT_EQ(FlashChanges(before), 0u);
  EXPECT_EQ(programmer_.Disconnect(), 0);
}

TEST_F(ARMLoad, LoadsTheOSWithItsActionLogEntriesAndWipesFirstWhenAsked) {
  ConnectWithRadio(3900);
  auto os = SetModule("radio-os.sfi", OsBytes(), true);
  DeviceConfig target = Target(os);
  LoaderTaskList tasks;
  std::vector<DeviceModule*> modules;
  ASSERT_EQ(programmer_.AddLoadTasks(target, false, false, tasks, &modules), 0);
  EXPECT_EQ(tasks, (LoaderTaskList{{21, 0}}));
  // The list holds plain pointers to modules owned elsewhere, so the target or the shared pointer
  // must outlive it.
  EXPECT_EQ(modules, (std::vector<DeviceModule*>{os.get()}));

  LogCapture log;
  ASSERT_EQ(programmer_.Load(target, false, false, nullptr, nullptr), 0) << programmer_.lastError;
  EXPECT_TRUE(Has(log, "Battery level: 3900 mV."));
  QOR_CFP::CFP_Imp& engine = *factory_.LastEngine();
  EXPECT_EQ(engine.VerifyFlash(os->GetImageSet(), true), 0);
  // Makes the engine read the device again. Its copy of the action log would otherwise not show
  // the entries this load has added.
  ASSERT_EQ(engine.ReadDeviceState(true), 0);
  std::vector<std::string> entries = ActionLogEntries(engine);
  // Returns the index of the first entry with that ending, or entries.size() if there is none, so
  // "less than size" means found. The list is captured by reference, so the same lambda works on
  // the refreshed entries further down.
  auto find = [&](const std::string& end, size_t from = 0) {
    for (size_t i = from; i < entries.size(); ++i)
      if (EndsWith(entries[i], end)) return i;
    return entries.size();
  };
  EXPECT_LT(find("DTM connection type: PC"), entries.size()) << ::testing::PrintToString(entries);
  EXPECT_LT(find(Version() + ": load os file"), entries.size()) << ::testing::PrintToString(entries);
  for (const std::string& entry : entries) {
    if (entry.find("Sorvane v") != std::string::npos) {
      // Measured from the program name to the end of the entry, without whatever stands before it.
      // Longer operation names have to keep within these 49 characters.
      EXPECT_LE(entry.size() - entry.find("Sorvane v"), 49u) << entry;
    }
  }

  // The device now holds this OS: nothing more to plan.
  ASSERT_EQ(programmer_.ReadConfiguration(), 0);
  tasks.clear();
  ASSERT_EQ(programmer_.AddLoadTasks(target, false, false, tasks, nullptr), 0);
  EXPECT_TRUE(tasks.empty());

  // A wipe of the application area erases first, then writes the OS again.
  const size_t before = entries.size();
  // The second flag asks for the wipe; the first load passed false there.
  ASSERT_EQ(programmer_.Load(target, false, true, nullptr, nullptr), 0) << programmer_.lastError;
  ASSERT_EQ(engine.ReadDeviceState(true), 0);
  entries = ActionLogEntries(engine);
  // Starts after the entries of the first load, so that an older line cannot satisfy the check.
  // The next search begins at wipe + 1, which proves that the OS was written after the wipe and
  // not before it.
  const size_t wipe = find(Version() + ": wipe apps and os", before);
  ASSERT_LT(wipe, entries.size()) << ::testing::PrintToString(entries);
  EXPECT_LT(find(Version() + ": load os file", wipe + 1), entries.size()) << ::testing::PrintToString(entries);
  EXPECT_EQ(engine.VerifyFlash(os->GetImageSet(), true), 0);
  EXPECT_EQ(programmer_.Disconnect(), 0);
}

TEST_F(ARMLoad, AChannelLostMidLoadGivesTheReconnectHint) {
  // Makes the engine's load end with 37, the code for a lost channel, without really breaking the
  // connection.
  factory_.loadResult = 37;
  MakeArmDevice("nor-radio");
  ASSERT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
  auto os = SetModule("os.sfi", OsBytes(), false);
  DeviceConfig target = Target(os);
  // Starts as the opposite of the expected answer, here and in the second half, so that Load must
  // write the flag in both cases.
  bool lost = false;
  std::string hint;
  // Load returns 2 for a lost channel and for other engine failures alike. A caller can tell them
  // apart by the flag and the hint.
  EXPECT_EQ(programmer_.Load(target, false, false, &lost, &hint), 2);
  EXPECT_TRUE(lost);
  EXPECT_EQ(hint, ResourceText(6403));
  EXPECT_EQ(programmer_.lastError, ARMProgrammer::GetErrorText(37, true));

  // Another failure is no lost connection.
  factory_.LastEngine();
  EXPECT_EQ(programmer_.Disconnect(), 0);
  factory_.loadResult = 23;
  ASSERT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
  lost = true;
  hint.clear();
  EXPECT_EQ(programmer_.Load(target, false, false, &lost, &hint), 2);
  EXPECT_FALSE(lost);
  EXPECT_TRUE(hint.empty());
  // 23 is 0x17 in the suffix.
  EXPECT_EQ(programmer_.lastError, "The filesystem image is too large for the connected device [A:0x00000017]");
  EXPECT_EQ(programmer_.Disconnect(), 0);
}

TEST_F(ARMLoad, NukeErasesTheWholeDevice) {
  MakeArmDevice("nor-radio");
  {
    // The inner block drops this access to the flash before the programmer starts to work on the
    // device.
    auto flash = Flash();
    ASSERT_TRUE(flash);
    const std::vector<uint8_t> data(0x100, 0x12);
    // Fills 0x100 bytes with 0x12, so that the later check for erased flash cannot pass on an area
    // that was blank from the start.
    ASSERT_TRUE(flash->Program(0x01200000, data.data(), static_cast<uint32_t>(data.size())));
  }
  ConnectParams serial;
  serial.kind = ConnectParams::kSerial;
  // A serial request is refused before the lock is taken, and the data is still there afterwards.
  EXPECT_EQ(programmer_.NukeDevice(serial), 2);
  EXPECT_TRUE(locks_.Calls().empty());
  EXPECT_FALSE(Flash()->IsErased(0x01200000, 0x100));

  // Needs no earlier Connect: the operation opens the device itself under one lock and unlock pair
  // and leaves no connection behind.
  EXPECT_EQ(programmer_.NukeDevice(Usb()), 0) << programmer_.lastError;
  EXPECT_TRUE(Flash()->IsErased(0x01200000, 0x100));
  EXPECT_EQ(locks_.Calls(), (Calls{"Lock(180000)", "Unlock(2000)"}));
  EXPECT_FALSE(programmer_.IsConnected());
}

// The dump stream of an encrypted file-system dump, deciphered with OpenSSL:
// the key record is unwrapped (RFC 3394) with the device's dump key, the
// stream between its start and finish records is AES-128-CTR.
Bytes Decipher(const std::filesystem::path& folder, const Bytes& dump, const Bytes& key) {
  std::string hex;
  EXPECT_TRUE(devsim::ReadWholeFile(folder / "dump-key", &hex));
  uint8_t kek[16];
  // Two hex characters make one byte, so i = 1 reads characters 2 and 3, and 32 characters fill
  // the 16-byte key.
  for (int i = 0; i < 16; ++i) kek[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  // A key record is 4 bytes of header plus 24 of wrapped key. A dump needs at least its start and
  // finish records of 28 bytes each, 56 together. Shorter input would make the offsets below run
  // past the end.
  if (key.size() != 28 || dump.size() < 56) {
    ADD_FAILURE() << "key " << key.size() << " dump " << dump.size();
    return {};
  }
  uint8_t session[32];
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL refuses wrap ciphers in a context without this flag, so it must be set before the init
  // call.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek, nullptr), 1);
  // Wrapping adds 8 bytes, so these 24 give a session key of 16. The null vector in the init call
  // selects the standard initial value, which is checked during unwrapping, so a wrong dump key
  // fails here.
  EXPECT_EQ(EVP_DecryptUpdate(ctx, session, &n, key.data() + 4, 24), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, session + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  // The 16 counter bytes close the start record, from offset 12 up to 28, where the encrypted
  // stream begins.
  const uint8_t* counter = dump.data() + 12;
  const Bytes cipher(dump.begin() + 28, dump.end() - 28);
  Bytes plain(cipher.size());
  ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, session, counter), 1);
  // Counter mode needs no padding, so the output is as long as the input and no final call is
  // needed.
  EXPECT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), static_cast<int>(cipher.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  return plain;
}

TEST_F(ARMLoad, SaveFileSystemWritesAnEncryptedDumpOfTheDevice) {
  MakeArmDevice("nor-radio");
  ConnectParams serial;
  serial.kind = ConnectParams::kSerial;
  const std::string path = std::string(std::getenv("LOADER_HOME")) + "/fs.dmp";
  // A refused serial request gives 7 here, where NukeDevice gives 2.
  EXPECT_EQ(programmer_.SaveFileSystem(serial, path), 7);
  EXPECT_TRUE(locks_.Calls().empty());

  // The file system has a place once the device holds an OS.
  ASSERT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
  auto os = SetModule("os.sfi", OsBytes(), false);
  DeviceConfig target = Target(os);
  ASSERT_EQ(programmer_.Load(target, false, false, nullptr, nullptr), 0) << programmer_.lastError;
  // Reads the state again after the load, so that the memory map knows where the file system lies.
  ASSERT_EQ(factory_.LastEngine()->ReadDeviceState(false), 0);
  // The map belongs to the engine, so the regions are read from it before Disconnect.
  const QOR_CFP::MemoryMap& map = *factory_.LastEngine()->GetMemoryMap();
  Bytes flashBytes;
  {
    auto flash = Flash();
    for (int i = 0; i < map.GetFSRegionCount(); ++i) {
      QOR_CFP::MemoryRegion region;
      ASSERT_EQ(map.GetFSRegion(i, region), 0);
      // The end address is exclusive: a region from 0x1000 to 0x3000 has 0x2000 bytes.
      Bytes part(region.GetEnd() - region.GetStart());
      ASSERT_TRUE(flash->Read(region.GetStart(), static_cast<uint32_t>(part.size()), part.data()));
      // Regions are joined in the order of the map, which must be the order of the dump for the
      // final comparison to hold.
      flashBytes.insert(flashBytes.end(), part.begin(), part.end());
    }
  }
  ASSERT_FALSE(flashBytes.empty());
  // SaveFileSystem opens the device for itself, so the test's own connection is closed first.
  ASSERT_EQ(programmer_.Disconnect(), 0);

  ASSERT_EQ(programmer_.SaveFileSystem(Usb(), path), 0) << programmer_.lastError;
  QOR_CFP::FileSystemImage back;
  ASSERT_EQ(back.LoadDumpFile(path.c_str()), 0);
  EXPECT_TRUE(back.IsEncrypted());
  const auto& dumpBuffer = back.DumpBuffer();
  const auto& keyBuffer = back.KeyBuffer();
  const Bytes dump(dumpBuffer.data, dumpBuffer.data + dumpBuffer.length);
  const Bytes key(keyBuffer.data, keyBuffer.data + keyBuffer.length);
  // Compares the deciphered stream with the bytes taken straight from the simulated flash, so
  // encryption, region order and length are all covered at once.
  EXPECT_EQ(Decipher(devsim::DeviceFolderPath(device_->Name()), dump, key), flashBytes);
}

TEST_F(ARMLoad, TheWatchdogEndsAConsoleOperationOnASilentBootrom) {
  MakeArmDevice("nor-radio");
  device_->SetPersonality("QOR-BootLoader", [](devsim::SimulatedDevice&) {
    return std::make_unique<devsim::ScriptedPersonality>(std::make_shared<devsim::ScriptedPersonality::Log>(),
                                                         std::vector<std::vector<devsim::Packet>>{});
  });
  // Console operations have a time limit of their own. The wait and the advance below must use the
  // same 30000 ms.
  programmer_.SetConsoleWatchdogMs(30000);
  const std::string path = std::string(std::getenv("LOADER_HOME")) + "/silent.dmp";
  // Runs on its own thread because it blocks until the watchdog fires. The path is captured by
  // reference and lives until result.get() has returned.
  auto result = std::async(std::launch::async, [&] { return programmer_.SaveFileSystem(Usb(), path); });
  ASSERT_TRUE(clock_.AwaitWait(30000));
  clock_.Advance(30000);
  EXPECT_EQ(result.get(), 2);
  // An operation that was cut off must not leave a partial dump on the disk.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(locks_.Calls(), (Calls{"Lock(180000)", "Unlock(2000)"}));
}

}  // namespace
