/*
 * Turns an engine result code into the message the pages show. GetResultStringId maps the code to
 * a string-table id through a fixed table, and LoadResultText loads that id's text. One id takes a
 * further step, in which the web address fills the message's insert.
 */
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

// Several codes may share one message; no code stands in two rows, so row order does not matter.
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

int GetResultStringId(int resultCode) {
  for (const ResultText& entry : kResultTexts)
    for (int code : entry.codes)
      if (code == resultCode) return entry.stringId;
  return 0;
}

std::string LoadResultText(int stringId) {
  std::string text;
  // Turns away the 0 that GetResultStringId gives for an unlisted code, so its result can be
  // passed straight in.
  if (stringId <= 0 || LoadResourceString(static_cast<UINT>(stringId), &text) == 0) return {};
  if (stringId != kNoPlannedUpdatesText) return text;
  // Held in a local so that the pointer given to the insert stays valid during the call.
  const std::string address = GetMakerWebAddress();
  std::string message;
  // A language text whose inserts do not match gives no text.
  platform::FormatMessageInserts(text.c_str(), {platform::MessageInsert::Text(address.c_str())}, kMessageLimit,
                                 false, &message);
  return message;
}
