/*
 * Builds the chain the engine tests run on: simulated device, USB driver, recorder and engine,
 * each using the one before it. MakeDevice makes the first three, and Connect adds an engine and
 * brings it from the bootrom to the RAM loader, so MakeDevice has to come first. Flash and Journal
 * read the device's folder directly, not through the engine. Free helpers set a fixed clock and
 * short waits, and re-sign a changed library image.
 */
#include "PresetDevice.h"

#include <ctime>

#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/model/ramlibrary/RamImageLibraryRows.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ImageGenerator.h"
#include "platform/devsim/ramloader/DevicePresets.h"

namespace cfp_test {

using namespace QOR_CFP;

namespace {
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
}  // namespace

// The key override is kept outside the fixture object, so TearDown has to withdraw it or later
// tests would still see the test keys.
void PresetFixture::SetUp() {
  BootromFixture::SetUp();
  ImageKeyProvider::SetOverride("default", TestKeySet());
}

void UseTestEnvironment(CFP_Imp& engine) {
  EngineEnvironment environment;
  environment.now = [] { return kTestNow; };
  environment.toLocalTime = [](int64_t seconds, std::tm* out) {
    const std::time_t value = static_cast<std::time_t>(seconds);
    return gmtime_r(&value, out) != nullptr;
  };
  environment.sleepMs = [](int) {};
  engine.SetEnvironment(environment);
  BootImageInterface::Waits waits;
  waits.retryPause = 0;
  waits.handshakePause = 200;
  waits.shortReply = 2000;
  waits.longReply = 10000;
  engine.GetBootImageInterface().SetWaits(waits);
}

std::vector<uint8_t> ChangedLibraryImage(uint32_t type, const std::function<void(uint8_t* metrics)>& change) {
  const HardwareStruct* radio = nullptr;
  for (uint32_t i = 0; i < RamImageLibraryCount(); ++i) {
    const HardwareStruct& row = RamImageLibraryTable()[i];
    // There is no break, so the last matching row wins.
    if (row.hardwareId == 0x505 && row.imageType == type) radio = &row;
  }
  std::vector<uint8_t> image;
  EXPECT_NE(radio, nullptr);
  if (radio == nullptr || !InflateRamImage(radio->image, radio->imageLength, image)) return {};
  // The old signature record and CRC are cut off before the change, because AddTrailer appends new
  // ones made for the changed body.
  Bytes body(image.begin(), image.end() - static_cast<std::ptrdiff_t>(4 + kRsaRecordLength));
  change(&body[kRamImageMetricsOffset]);
  // The library's images store the complemented CRC, as the bootrom checks it.
  std::vector<uint8_t> out = AddTrailer(body, Trailer{});
  // Only the last four bytes, the CRC, are inverted: 0x12 becomes 0xED.
  for (size_t i = out.size() - 4; i < out.size(); ++i) out[i] = static_cast<uint8_t>(~out[i]);
  return out;
}

std::string LogText(const RecordingNotifier& notifier) {
  std::string text;
  for (const auto& line : notifier.logs)
    if (line.level < 5) text += std::to_string(line.level) + " " + line.text + "\n";
  return text;
}

void PresetFixture::TearDown() {
  engine_.reset();
  recorder_.reset();
  // The driver is missing when a test made no device or MakeDevice stopped early.
  if (driver_) driver_->Close();
  driver_.reset();
  ImageKeyProvider::SetOverride("default", std::nullopt);
  BootromFixture::TearDown();
}

void PresetFixture::MakeDevice(const std::string& presetName, int nandKind, int instance) {
  auto preset = devsim::FindDevicePreset(presetName, nandKind);
  ASSERT_TRUE(preset) << presetName;
  geometry_ = preset->flash;
  devsim::DeviceIdentity id = devsim_test::Identity(0x340 + static_cast<uint32_t>(instance));
  id.hardwareId = 0x00000505u;
  // A whole device's USB packets, as the simulator makes them by default.
  id.mtu = id.mru = 0x4000;
  // The order decides who wins: base identity, preset, then the test's change. The metrics are
  // made afterwards and so see a hardware id the test changed.
  devsim::ApplyPresetIdentity(*preset, &id);
  if (identityChange_) identityChange_(id);
  std::string error;
  std::vector<uint8_t> metrics = devsim::PresetBootromMetrics(*preset, id.hardwareId);
  if (metricsChange_) metricsChange_(metrics);
  device_ = devsim::Simulator::Instance().Create("preset-" + presetName + "-" + std::to_string(instance), id, devsim::DeviceMode::Bootrom, &error,
                                                 metrics);
  ASSERT_TRUE(device_) << error;
  ASSERT_TRUE(devsim::WritePresetFiles(device_->Name(), *preset, &error)) << error;
  USBDriverTimings timings;
  timings.closeChannelWaitMs = 50;
  driver_.reset(CreateUSBDriver(&notifier_, timings));
  const std::u16string guid = Wide(device_->Identity().guid);
  ASSERT_EQ(driver_->Open(u"GUID", guid.c_str(), guid.c_str()), kOk);
  recorder_ = std::make_unique<RamLoaderExtras>(driver_.get());
  // The preset device answers for itself; the recorder only notes the requests.
  recorder_->answer = false;
}

void PresetFixture::MakeEngine(const std::function<void(std::vector<HardwareStruct>&)>& adjust) {
  // The engine receives a pointer into this copy, so it is kept in a member rather than a local,
  // and adjust can change rows without touching the built-in table.
  rows_.assign(RamImageLibraryTable(), RamImageLibraryTable() + RamImageLibraryCount());
  for (auto& row : rows_)
    if (row.hardwareId == 0x505 && row.imageType == 10) row.options = 0;
  if (adjust) adjust(rows_);
  engine_.reset(static_cast<CFP_Imp*>(
      CreateCFP(recorder_.get(), &notifier_, typeFilter_, rows_.data(), static_cast<uint32_t>(rows_.size()))));
  ASSERT_TRUE(engine_);
  UseTestEnvironment(*engine_);
}

void PresetFixture::Connect() {
  MakeEngine();
  // The text after << is built only when the assertion fails; unlike LogText it takes lines of
  // every level.
  ASSERT_EQ(engine_->ConnectToBootrom(15000, 100, true), kOk) << [&] {
    std::string text;
    for (const auto& line : notifier_.logs) text += std::to_string(line.level) + " " + line.text + "\n";
    return text;
  }();
  ASSERT_EQ(engine_->GetState(), kStateBootromSelected);
  ASSERT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kOk) << [&] {
    std::string text;
    for (const auto& line : notifier_.logs) text += std::to_string(line.level) + " " + line.text + "\n";
    return text;
  }();
  ASSERT_EQ(engine_->GetState(), kStateRamLoader);
}

// geometry_ is that of the last MakeDevice, so the store is opened with the same preset's layout.
std::unique_ptr<devsim::FlashStore> PresetFixture::Flash() const {
  return devsim::FlashStore::Open(devsim::DeviceFolderPath(device_->Name()), geometry_, nullptr);
}

std::vector<devsim::FlashJournalEntry> PresetFixture::Journal() const {
  return devsim::ReadFlashJournal(devsim::DeviceFolderPath(device_->Name()));
}

}  // namespace cfp_test
