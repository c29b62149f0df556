/*
 * Formats the bracketed code suffix of programmer error texts and supplies the base class's
 * failing companion-version answer.
 */
#include "programmers/DeviceProgrammer.h"

#include <cstdio>

DeviceProgrammer::~DeviceProgrammer() = default;

int DeviceProgrammer::GetCompanionVersion(uint32_t*) { return kProgrammerFailed; }

std::string FormatErrorSuffix(ErrorSuffixStyle style, uint32_t code) {
  const char* format = " [J:0x%08X]";
  switch (style) {
    case ErrorSuffixStyle::Arm: format = " [A:0x%08X]"; break;
    case ErrorSuffixStyle::Radio: format = " [P:0x%08X]"; break;
    case ErrorSuffixStyle::Serial: format = " [I:%08X]"; break;
    case ErrorSuffixStyle::Java: break;
  }
  // The longest suffix, such as " [J:0x0000001C]", has 15 characters and fits with its terminator.
  char text[24];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(code));
  return text;
}
