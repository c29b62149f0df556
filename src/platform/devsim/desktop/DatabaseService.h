#pragma once
// The "Database Access" protocol of a simulated device, served from the
// folder's "databases/" (DatabaseStore.h), and the scripted "Service Book"
// and "Device Options" receivers (DesktopFile.h). Faults on the desktop
// channel ("QORDESKTOPCHANNEL"):
//   db-status <cmd> <status> [n]    the n-th exchange of the command from
//                                   now (default the next) ends at once
//   db-early-status <exchange> <status>
//                                   that exchange sends its status before
//                                   the last packet of its first message
//   db-notice <cmd> [position]      the waiting notice 73 10 00 at that
//                                   position among the answer's messages
//   db-answer <cmd> <byte>...       the next answer is this one message

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devsim/desktop/DatabaseStore.h"

namespace devsim {

class SimulatedDevice;

// The database that serves the folder's "agent" records (DeviceAgentFile.h)
// read-only, under the "desktop" file's agent-id (200 by default); there is
// none without an "agent" file.
inline constexpr const char* kAgentDatabaseName = "Dozevedi Vudav";

inline constexpr const char* kFaultDbStatus = "db-status";
inline constexpr const char* kFaultDbEarlyStatus = "db-early-status";
inline constexpr const char* kFaultDbNotice = "db-notice";
inline constexpr const char* kFaultDbAnswer = "db-answer";

// Registers the three protocols and the fault kinds.
void RegisterDesktopProtocols();

// ---- for tests -----------------------------------------------------------------
// The requests the device took, whole, and the host's replies to its
// messages, in order.
std::vector<std::vector<uint8_t>> DatabaseRequests(const SimulatedDevice& device);
std::vector<uint32_t> DatabaseReplies(const SimulatedDevice& device);
// Bytes per packet the device sends now.
size_t DatabasePacketSize(SimulatedDevice& device);
uint32_t DatabaseFreeMemory(const SimulatedDevice& device);
// Forgets the records of the device.
void ResetDatabaseTestState(const SimulatedDevice& device);

}  // namespace devsim
