/*
 * Builds the error text from two language resources, a heading with the file name and a message
 * for the code. The output is cleared first and assigned only after both are formatted, so a
 * failure leaves it empty.
 */
#include "ui/texts/PackageFileError.h"

#include "foundation/text/ResourceInstance.h"
#include "platform/system/Message.h"

namespace {

constexpr int kHeadingText = 6129;
// The message of code n is 6117 + n.
constexpr int kFirstMessageText = 6118;
constexpr int kLastCode = 11;
constexpr size_t kTextLimit = 4096;

}  // namespace

bool FormatPackageFileError(std::string* text, int code, const PackageFileErrorRecord& error) {
  if (!text) return false;
  text->clear();
  if (code < 1 || code > kLastCode) return false;
  std::string heading, message;
  LoadResourceString(kHeadingText, &heading);
  // Code 1 loads 6118 and code 11 loads 6128, just below the heading's 6129.
  LoadResourceString(static_cast<UINT>(kFirstMessageText + code - 1), &message);
  std::string formattedHeading, formattedMessage;
  using platform::MessageInsert;
  if (!platform::FormatMessageInserts(heading.c_str(), {MessageInsert::Text(error.fileName.c_str())}, kTextLimit,
                                      false, &formattedHeading) ||
      !platform::FormatMessageInserts(
          message.c_str(), {MessageInsert::Text(error.moduleName.c_str()), MessageInsert::Number(error.line)},
          kTextLimit, false, &formattedMessage))
    return false;
  *text = formattedHeading + formattedMessage;
  return true;
}
