#pragma once
// The device agent's records of a simulated device: the folder's "agent"
// file, one field a line:
//   <record id, hexadecimal> <tag, decimal> hex:<bytes in hexadecimal>
//   <record id, hexadecimal> <tag, decimal> text:<UTF-8 text to the line end>
// Lines starting with "#" and blank lines are skipped.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace devsim {

using AgentFields = std::map<uint8_t, std::vector<uint8_t>>;
using AgentRecords = std::map<uint32_t, AgentFields>;

// False with a reason when the file is missing or a line does not parse;
// of several fields with one tag the first stays.
bool ReadAgentRecords(const std::string& deviceName, AgentRecords* records, std::string* error);
bool ParseAgentRecords(const std::string& text, AgentRecords* records, std::string* error);
std::string FormatAgentRecords(const AgentRecords& records);
bool WriteAgentRecords(const std::string& deviceName, const AgentRecords& records);

}  // namespace devsim
