#include "ui/texts/TaskAndResultTexts.h"

#include <initializer_list>

#include "foundation/text/ResourceInstance.h"
#include "platform/system/Message.h"
#include "ui/texts/MakerWebAddress.h"

namespace {

// The message that ends with the maker's web address.
constexpr int kNoPlannedUpdatesText = 6383;
// Room for a message with its inserts.
constexpr size_t kMessageLimit = 4096;

struct ResultText {
  int stringId;
  std::initializer_list<int> codes;
};

const ResultText kResultTexts[] = {
    {6093, {1, 2, 3, 4, 12, 4103, 4104, 4105, 4106, 4109, 4110, 4211, 4212}},
    {6185, {5}},
    {6095, {9, 4107, 4108}},
    {6315, {11}},
    {6236, {14, 4111, 4213}},
    {6196, {15}},
    {6197, {16}},
    {6121, {19}},
    {6360, {20, 4005, 4008}},
    {7049, {22}},
    {7046, {23}},
    {7047, {24}},
    {6383, {25}},
    {6384, {26, 4022}},
    {6395, {27, 4001, 4002, 4011, 4012, 4018, 4019, 4023, 4024}},
    {6407, {4003, 4004}},
    {6391, {4016, 4017}},
    {6408, {4101, 4102}},
};

}  // namespace

int GetTaskTypeStringId(int taskType) {
  switch (taskType) {
    case 1: return 6206;
    case 2: return 6207;
    case 3: return 6111;
    case 4: return 6112;
    case 5: return 6136;
    case 6: return 6137;
    case 7: return 6320;
    case 8: return 6239;
    case 9:
    case 10: return 6215;
    case 11:
    case 22: return 6117;
    case 12: return 6113;
    case 13: return 6114;
    case 14: return 6297;
    case 15: return 6265;
    case 16: return 6283;
    case 17: return 6116;
    case 18: return 6258;
    case 19: return 6232;
    case 20: return 6115;
    case 21: return 6147;
    case 23: return 6237;
    case 24: return 6240;
    case 25: return 6291;
    case 26: return 6309;
    case 27: return 6388;
    case 28: return 6392;
    case 29: return 6401;
    default: return 0;
  }
}

int GetResultStringId(int resultCode) {
  for (const ResultText& entry : kResultTexts)
    for (int code : entry.codes)
      if (code == resultCode) return entry.stringId;
  return 0;
}

std::string LoadResultText(int stringId) {
  std::string text;
  if (stringId <= 0 || LoadResourceString(static_cast<UINT>(stringId), &text) == 0) return {};
  if (stringId != kNoPlannedUpdatesText) return text;
  const std::string address = GetMakerWebAddress();
  std::string message;
  // A language text whose inserts do not match gives no text.
  platform::FormatMessageInserts(text.c_str(), {platform::MessageInsert::Text(address.c_str())}, kMessageLimit,
                                 false, &message);
  return message;
}
