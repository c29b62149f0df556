#pragma once
// What the DFTP service's files share: the per-device test settings and
// records, and the handle of the device's open DFTP channel.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devsim/dftp/DftpService.h"
#include "platform/devsim/simulator/Personality.h"

namespace devsim {

// The personality of an open DFTP channel, reached on the device thread.
class DftpPersonalityHandle {
 public:
  virtual ~DftpPersonalityHandle() = default;
  virtual void SendNotification(const std::string& encodedPath, const std::string& version) = 0;
};

struct DftpTestState {
  std::vector<std::string> hostAnswers;
  std::deque<std::string> replacements;
  size_t piece = 0;
  DftpPersonalityHandle* personality = nullptr;
  std::vector<DftpRefusal> refusals;
  std::map<std::string, uint32_t> refusalUses;
};

// The first refusal that matches the request, counted as used; the test
// API's before the file's.
std::optional<DftpRefusal> TakeDftpRefusal(const std::string& deviceName, const std::vector<DftpRefusal>& fromFile,
                                           const std::string& command, const std::string& path);
// Runs the job once the storage clock has moved the steps on, on the
// thread that moves it.
void ScheduleOnStorageClock(uint32_t steps, std::function<void()> job);
// Writes the drives the computer sees from the device's "dftp-state": the
// roots in mass storage, mounted once their step has come.
void RefreshDftpDrives(const SimulatedDevice& device);

// A copy of the settings; with takeReplacement, the next replacement answer
// moves into the copy.
DftpTestState TakeDftpTestState(const std::string& deviceName, bool takeReplacement);
void SetDftpChannelPersonality(const std::string& deviceName, DftpPersonalityHandle* personality);
void RecordDftpHostAnswer(const std::string& deviceName, const std::string& line);

std::unique_ptr<Personality> MakeDftpPersonality(SimulatedDevice& device);

}  // namespace devsim
