#pragma once
// The keyed records the forced-load server sends the invoking program and
// the answer it reads back. Texts go out as UTF-16, from the engine's
// narrow texts in the ANSI code page.

#include <cstdint>
#include <string>

#include "foundation/streams/StringTagPacket.h"
#include "programmers/LoaderProgress.h"

namespace forceload {

// The caption of each task: its own string id, else its type's; no id
// gives an empty text.
stringtagpacket TaskUpdateRecord(const LoaderTaskList& tasks);
stringtagpacket ProgressRecord(const LoaderProgress& progress);
stringtagpacket PasswordRequestRecord(int triesLeft, int maximumAttempts);
stringtagpacket ResultRecord(const std::string& result, const std::string& error, const std::string& warning);

// The three texts of the result record.
struct ResultTexts {
  std::string result, error, warning;
};
// `errorText` and `warningsText` are the engine's.
ResultTexts WorkOutResultTexts(int result, bool wipeOnly, const std::string& errorText,
                               const std::string& warningsText);

// What a "passwordresponse" record gives.
enum class AnswerProblem { kNone, kPacketType, kPassword };
AnswerProblem ReadPasswordAnswer(const stringtagpacket& record, std::u16string* password);

std::u16string Wide(const std::string& text);

}  // namespace forceload
