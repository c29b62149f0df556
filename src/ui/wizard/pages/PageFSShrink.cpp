/*
 * Shows how much space the selected applications lack and lets Next open only after the user
 * agrees to enlarge their area. Activation computes the shortfall from the wizard's required
 * sectors and the device's present ones. Next then resizes the planned configuration and records
 * the data erase that follows from it.
 */
#include "ui/wizard/pages/PageFSShrink.h"

#include "device_config/DeviceConfig.h"
#include "loader/engine/Loader.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"
#include "ui/wizard/configuration/NewConfiguration.h"

namespace {

constexpr const char* kComponent = "PageFSShrink";
constexpr int kKeep = 8018;
constexpr int kIncrease = 8019;
constexpr int kReduction = 8020;
// The application data space shrinks.
constexpr uint32_t kDataSpaceShrinks = 0x02;

int64_t Parameter(const DeviceConfig& config, int id) {
  // Stays 0 if the call stores nothing; the wider signed result lets callers subtract without
  // wrapping.
  uint32_t value = 0;
  config.GetParameter(id, &value);
  return value;
}

}  // namespace

void PageFSShrink::OnCommand(int controlId, int) {
  if (controlId == kKeep)
    Wizard().SetWizButtons(winlayer::PSWIZB_BACK);
  else if (controlId == kIncrease)
    Wizard().SetWizButtons(winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
}

intptr_t PageFSShrink::OnSetActive() {
  Wizard().SetWizButtons(winlayer::PSWIZB_BACK);
  const DeviceConfig& device = GetLoader()->GetDeviceConfig();
  const int64_t required = Wizard().requiredAppSectors;
  const int64_t current = Parameter(device, DeviceConfig::kAppSectors);
  const int64_t sector = Parameter(device, DeviceConfig::kBytesPerSector);
  // Signed: a selection that needs less than the area holds reduces nothing.
  const int64_t kilobytes = required > current ? ((required - current) * sector) >> 10 : 0;
  // For example, 5000 sectors required against 4000 present, at 512 bytes each, gives 1000 * 512
  // >> 10 = 500 kilobytes.
  control(kReduction).SetText(winlayer::WidenAnsi(
      FormattedStringText(6109, {platform::MessageInsert::Number(kilobytes)}).c_str()));
  // The choice is reset at each activation to match the Back-only buttons set above.
  control(kKeep).SetCheck(winlayer::BST_CHECKED);
  control(kIncrease).SetCheck(winlayer::BST_UNCHECKED);
  return 1;
}

intptr_t PageFSShrink::OnWizardNext() {
  // The forced load's rule: the file system may not fall below its minimum.
  if (!ResizeApplicationArea(Wizard().NewConfiguration(), Wizard().requiredAppSectors, kComponent)) {
    Wizard().GoToFinalPage(7);
    return -1;
  }
  // Recorded only after the resize succeeded, so a refused one adds no erase reason.
  GetLoader()->SetAppDataEraseReason(kDataSpaceShrinks, true);
  return 0;
}
