/*
 * Lets the user divide the device's sectors between applications and data, with the slider
 * position being the size of the application area. ComputeSizes gathers the figures afresh for
 * every handler, GiveSizes turns them into slider limits, and SetPosition moves the slider and its
 * labels. Limits are given before a position is set. Next writes the position into the planned
 * configuration and records which side has to be erased, judged against the device's present size.
 */
#include "ui/wizard/pages/PagePartition.h"

#include "device_config/DeviceConfig.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"
#include "ui/wizard/configuration/NewConfiguration.h"

namespace {

constexpr const char* kComponent = "PagePartition";
constexpr int kUnchanged = 8057;
constexpr int kMaximizeData = 8059;
constexpr int kSpecify = 8058;
constexpr int kSlider = 8007;
// The data space grows or shrinks.
constexpr uint32_t kSpaceChanges = 0x02;

int64_t Parameter(const DeviceConfig& config, int id) {
  // Stays 0 if the call stores nothing, which the sector size test in ComputeSizes relies on.
  uint32_t value = 0;
  config.GetParameter(id, &value);
  return value;
}

}  // namespace

PagePartition::PagePartition(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7014, 6008, 6009) {
  m_legend[0].brush = QBrush(QColor(192, 0, 192));
  m_legend[1].brush = QBrush(QColor(192, 0, 192), Qt::DiagCrossPattern);
  m_legend[2].brush = QBrush(QColor(0, 0, 255));
  m_legend[3].brush = QBrush(QColor(0, 0, 255), Qt::BDiagPattern);
}

// Not cached, because the load sizes depend on erase reasons and on a planned configuration that
// can change between activations.
PagePartition::Sizes PagePartition::ComputeSizes() {
  Loader& engine = *GetLoader();
  const DeviceConfig& planned = Wizard().NewConfiguration();
  Sizes sizes;
  sizes.total = Parameter(planned, DeviceConfig::kTotalSectors);
  sizes.required = Wizard().requiredAppSectors;
  // The present size comes from the device's own configuration and the planned one from the
  // wizard's; after a resize the two differ, and mixing them would hide the change from
  // OnWizardNext.
  sizes.current = Parameter(engine.GetDeviceConfig(), DeviceConfig::kAppSectors);
  sizes.planned = Parameter(planned, DeviceConfig::kAppSectors);
  // Both stay 0 without a package database, so no Java part is counted.
  uint32_t nativeBytes = 0, javaBytes = 0;
  if (LoaderPackageDatabase* database = engine.GetPackageDatabase())
    database->ComputeLoadSizes(&nativeBytes, &javaBytes, engine.HasAppDataEraseReason(255),
                               engine.HasAppAreaEraseReason(255));
  // Without a sector size there is no Java part to count.
  const int64_t sector = Parameter(planned, DeviceConfig::kBytesPerSector);
  // Rounds up to whole sectors: 1000 bytes at 512 per sector give (1000 + 511) / 512 = 2. The
  // value is widened first so that the addition cannot wrap in 32 bits.
  sizes.java = sector != 0 ? (static_cast<int64_t>(javaBytes) + sector - 1) / sector : 0;
  // The data side must hold the Java part as well as the file system's minimum: 2 and 100 sectors
  // reserve 102.
  sizes.reserve = sizes.java + Parameter(planned, DeviceConfig::kMinFileSysSectors);
  return sizes;
}

void PagePartition::GiveSizes(const Sizes& sizes) {
  m_slider.SetMaximum(static_cast<int>(sizes.total));
  m_slider.SetApplicationsInUse(static_cast<int>(sizes.required));
  m_slider.SetDataReserve(static_cast<int>(sizes.reserve));
  m_slider.SetJavaPart(static_cast<int>(sizes.java));
  // The range is a full int: a device above 65,535 sectors keeps its size.
  control(kSlider).SetRange(0, static_cast<int>(sizes.total));
  // There is no trackbar to set up when the slider has none attached.
  if (winlayer::Trackbar* trackbar = m_slider.Window()) trackbar->setSingleStep(1);
}

void PagePartition::SetPosition(int64_t position) {
  control(kSlider).SetPos(static_cast<int>(position));
  m_slider.UpdateLabels();
}

void PagePartition::OnInitDialog() {
  LoaderWizardPage::OnInitDialog();
  // 1.
  m_slider.Attach(dynamic_cast<winlayer::Trackbar*>(control(kSlider).Widget()));
  // 2.
  const int ids[4][3] = {{8074, 8091, 8065}, {8075, 8092, 8064}, {8082, 8055, 8063}, {8084, 8056, 8062}};
  // Each row of ids gives the swatch, the size label and the caption of one legend entry. The
  // swatch receives the address of a brush held in the same entry, so the brush must live as long
  // as the swatch uses it.
  for (int i = 0; i < 4; ++i) {
    m_legend[i].swatch.SetBrush(&m_legend[i].brush);
    m_legend[i].swatch.Attach(control(ids[i][0]).Widget());
    m_legend[i].sizeLabel = control(ids[i][1]);
    m_legend[i].captionLabel = control(ids[i][2]);
  }
  // 3.
  control(kUnchanged).SetCheck(winlayer::BST_CHECKED);
  // 4.
  const Sizes sizes = ComputeSizes();
  // The range has to be in place first, since a trackbar clamps a position to its range.
  GiveSizes(sizes);
  SetPosition(sizes.planned);
}

void PagePartition::OnDestroy() {
  // The slider and swatches let go of their controls before the base class tears the page down.
  m_slider.Detach();
  for (LegendEntry& entry : m_legend) entry.swatch.Detach();
  LoaderWizardPage::OnDestroy();
}

void PagePartition::OnCommand(int controlId, int) {
  const Sizes sizes = ComputeSizes();
  switch (controlId) {
    case kUnchanged:
      control(kSlider).Enable(false);
      SetPosition(sizes.current);
      return;
    case kMaximizeData:
      control(kSlider).Enable(false);
      SetPosition(sizes.required);
      return;
    // The slider is freed where it stands, so the user starts from the last position shown.
    case kSpecify: control(kSlider).Enable(true); return;
    default: return;
  }
}

intptr_t PagePartition::OnSetActive() {
  // 1.
  Wizard().SetWizButtons(winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
  // 2.
  const Sizes sizes = ComputeSizes();
  GiveSizes(sizes);
  // 3.
  const bool unchangedFits = sizes.current >= sizes.required;
  control(kUnchanged).Enable(unchangedFits);
  // A disabled radio must not stay selected. With 4000 sectors present and 5000 required, the
  // choice moves to the smallest application area that fits, and the next step sets the slider to
  // 5000.
  if (!unchangedFits && control(kUnchanged).GetCheck() == winlayer::BST_CHECKED)
    control(kMaximizeData).SetCheck(winlayer::BST_CHECKED);
  // 4.
  if (control(kMaximizeData).GetCheck() == winlayer::BST_CHECKED)
    SetPosition(sizes.required);
  else if (control(kSpecify).GetCheck() == winlayer::BST_CHECKED && control(kSlider).GetPos() < sizes.required)
    SetPosition(sizes.required);
  // 5.
  const bool java = Wizard().NewConfiguration().GetJVMLevel() != 0;
  // These are the swatch, size and caption of the fourth legend entry, hidden when the planned
  // configuration has no Java level.
  for (int id : {8084, 8056, 8062}) control(id).Show(java);
  // 6.
  m_slider.UpdateLabels();
  return 1;
}

intptr_t PagePartition::OnWizardNext() {
  Loader& engine = *GetLoader();
  // 1.
  const int64_t position = control(kSlider).GetPos();
  const Sizes sizes = ComputeSizes();
  // The positions the radios set directly may lie past the slider's limits:
  // the file system is checked as the forced load checks it (4.).
  if (!ResizeApplicationArea(Wizard().NewConfiguration(), position, kComponent)) {
    // A refused resize ends the run with result 7, before any erase reason is touched.
    Wizard().GoToFinalPage(7);
    return -1;
  }
  // 2.
  engine.SetAppDataEraseReason(kSpaceChanges, false);
  // Both reasons are cleared first, so a second visit with another size leaves no stale one
  // behind. Against 4000 present sectors, a position of 5000 then erases the data, 3000 erases the
  // application area, and 4000 adds neither reason.
  engine.SetAppAreaEraseReason(kSpaceChanges, false);
  // 3.
  if (position > sizes.current)
    engine.SetAppDataEraseReason(kSpaceChanges, true);
  else if (position < sizes.current)
    engine.SetAppAreaEraseReason(kSpaceChanges, true);
  return 0;
}
