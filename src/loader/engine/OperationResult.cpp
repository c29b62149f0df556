/*
 * Collects the failures of an operation's steps and turns them, with the overall code, into one
 * line of text for the summary.
 */
#include "loader/engine/OperationResult.h"

#include <cstdio>

namespace {

// Numbers wider than the summary's 7-character field are written as -1.
void AppendNumber(std::string& text, int value) {
  char digits[16];
  int length = std::snprintf(digits, sizeof digits, "%d", value);
  // The minus sign counts: -123456 fits, -1234567 has eight characters and becomes -1.
  if (length < 0 || length > 7) {
    text += "-1";
    return;
  }
  text.append(digits, static_cast<size_t>(length));
}

}  // namespace

OperationResult::Failure& OperationResult::AddFailure(int failureCode, const char* failureText,
                                                      int failureRetries) {
  // Null text is stored as empty, and Summarize then omits the brackets.
  failures.push_back(Failure{failureCode, failureText ? failureText : ""});
  retries += failureRetries;
  // Stays valid while further failures are appended, as list elements do not move.
  return failures.back();
}

void OperationResult::Summarize(std::string& summary) const {
  summary.clear();
  summary += "overall result ";
  AppendNumber(summary, code);
  if (failures.empty()) return;
  summary += " [errors encountered: ";
  bool first = true;
  for (const Failure& failure : failures) {
    if (!first) summary += ", ";
    first = false;
    AppendNumber(summary, failure.code);
    if (!failure.text.empty()) {
      summary += " (";
      summary += failure.text;
      summary += ")";
    }
  }
  summary += "]";
}
