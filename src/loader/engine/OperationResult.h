#pragma once
// The outcome of one operation: the overall code and text, the retries it
// took and the failures of its steps in the order they happened.

#include <list>
#include <optional>
#include <string>

class OperationResult {
 public:
  struct Failure {
    int code = 0;
    std::string text;  // empty when the step gave none
  };

  explicit OperationResult(int code = 0) : code(code) {}

  // Appends the failure and adds its retries to the count.
  Failure& AddFailure(int failureCode, const char* failureText, int failureRetries);
  void AddCode(int failureCode) { AddFailure(failureCode, nullptr, 0); }
  // "overall result <code>[ [errors encountered: <code>[ (<text>)], ...]]";
  // a number wider than 7 characters is written as -1.
  void Summarize(std::string& summary) const;

  int code = 0;
  std::string text;
  int retries = 0;
  std::list<Failure> failures;
};
