/*
 * Gives sizes in whole kilobytes, rounded up: 1025 bytes become "2 K".
 */
#include "ui/texts/SizeText.h"

std::u16string FormatSizeKB(uint64_t bytes) {
  const std::string text = std::to_string(bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0)) + " K";
  return std::u16string(text.begin(), text.end());
}
