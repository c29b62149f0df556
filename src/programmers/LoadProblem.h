#pragma once
// The findings of a load check and the record that collects them.

#include <string>
#include <vector>

// One finding. `text` empty means the engine words it from `kind`.
struct LoadProblem {
  // Kinds the programmers set.
  static constexpr int kNoAppSectors = 1;        // value: sectors needed
  static constexpr int kNoLinkageSpace = 2;      // value: flash bytes needed
  static constexpr int kModuleNotLoadable = 3;
  static constexpr int kUnresolvedImports = 4;
  static constexpr int kNotResolved = 5;
  static constexpr int kSystemSoftwareMismatch = 6;
  static constexpr int kFlashTooSmall = 7;
  static constexpr int kThunkResize = 8;         // value: new thunk sectors
  static constexpr int kRadioNotSupported = 9;
  static constexpr int kRadioNotUpdatable = 10;
  static constexpr int kMissingDependency = 11;
  static constexpr int kLowDataSpace = 12;       // value: KB left
  static constexpr int kDoesNotFit = 13;         // value: shortfall in KB

  int kind = 0;
  int value = 0;
  std::string moduleName;
  std::string text;

  LoadProblem() = default;
  // A null name or text leaves that string empty.
  LoadProblem(int kind, int value, const char* moduleName, const char* text)
      : kind(kind), value(value), moduleName(moduleName ? moduleName : ""), text(text ? text : "") {}

  bool operator==(const LoadProblem&) const = default;
};

// Filled by DeviceProgrammer::CheckLoad; the caller makes it empty. A check
// failed when the operation returned non-zero or `problems` is not empty.
struct LoadCheckResult {
  std::vector<LoadProblem> problems;  // appended at the end
  // Kept for the engine; the programmers leave these two alone.
  std::vector<LoadProblem> engineProblems;
  int engineValue = 0;
  int neededAppSectors = 0;  // set by the serial programmer
  int neededThunkBytes = 0;  // set by the serial programmer

  bool Failed(int checkResult) const { return checkResult != 0 || !problems.empty(); }
};
