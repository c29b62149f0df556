#pragma once
// The device-facing state of a session: the link, the flash geometry and
// allocation table, what the device holds (module list, marker word,
// hardware record) and the registries of its exports and APIs. Its
// connect procedure brings a freshly opened link to a checked, identified
// device.

#include <cstdint>
#include <functional>

#include "serial_programmer/chain/ModuleList.h"
#include "serial_programmer/flash/AllocationTable.h"
#include "serial_programmer/flash/FlashGeometry.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/planning/LoadPlanner.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportRegistry.h"

namespace flintmark {

class LinkProgress;
class SessionNotifier;

namespace connect_messages {
inline constexpr uint32_t kCannotConnect = 0xc000001a;
inline constexpr uint32_t kWrongPassword = 0xc000001c;
inline constexpr uint32_t kNoLoaderInfo = 0xc0000029;
inline constexpr uint32_t kWrongFamily = 0xc0000041;
inline constexpr uint32_t kProgrammerTooOld = 0xc0000045;
}  // namespace connect_messages

// The family code every device of this library answers to.
inline constexpr uint8_t kQorFamily[4] = {'Q', 'O', 'R', 0};

class LoadEngine {
 public:
  // Asks the host for a password (null: give up); the session's.
  using PasswordRequest = std::function<const char*(int32_t triesLeft)>;

  LoadEngine(BootLink& link, SessionNotifier& notifier, LinkProgress* progress);

  void EnableFamilyCheck() { familyCheck_ = true; }
  // Synchronise, check the family and this library's version, prove the
  // password, identify the device and read its flash division. False with
  // the error set, where the step names one.
  bool Connect(const PasswordRequest& askPassword);
  // What the device holds (worker command "read configuration").
  bool ReadConfiguration();
  // Ends the device session; always succeeds.
  void Disconnect();
  // The planner of the current module list, made afresh whenever the list
  // is read again or cleared (it keeps per-module state).
  LoadPlanner& Planner();
  void ClearModules();
  // Gives the planner what the device told (capabilities, minimum OS, RAM
  // size, thunk blocks) before a load is planned.
  void PreparePlanner();
  DeviceFacts Facts() const;
  bool Planned() const { return planned_; }
  void SetPlanned(bool planned) { planned_ = planned; }

  BootLink& Link() { return link_; }
  SessionNotifier& Notifier() { return notifier_; }
  LinkProgress* Progress() { return progress_; }
  FlashGeometry& Geometry() { return geometry_; }
  AllocationTable& Table() { return table_; }
  ModuleList& Modules() { return modules_; }
  ExportRegistry& Exports() { return exports_; }
  ApiRegistry& Apis() { return apis_; }
  bool Connected() const { return connected_; }
  uint32_t Marker() const { return marker_; }
  void SetMarker(uint32_t marker) { marker_ = marker; }
  uint32_t HardwareId() const { return LoadWord(hardwareRecord_ + 4); }
  const uint8_t* HardwareRecord() const { return hardwareRecord_; }
  const uint8_t* AcceptedFamily() const { return kQorFamily; }

 private:
  bool Fail(uint32_t id);

  BootLink& link_;
  SessionNotifier& notifier_;
  LinkProgress* progress_;
  FlashGeometry geometry_;
  AllocationTable table_;
  ModuleList modules_;
  ExportRegistry exports_;
  ApiRegistry apis_;
  std::unique_ptr<LoadPlanner> planner_;
  bool familyCheck_ = false;
  bool planned_ = false;
  bool connected_ = false;
  uint32_t marker_ = 0;
  uint8_t hardwareRecord_[kHardwareRecordSize] = {};
};

}  // namespace flintmark
