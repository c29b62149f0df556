/*
 * Pairs array new with a wipe followed by array delete, so a block passed to these free functions
 * must have come from array new. The unsized forms measure the text and hand over to the sized
 * ones.
 */
#include "foundation/text/TextBuffers.h"

#include <cstring>
#include <string>

#include "platform/core/WideTextLength.h"
#include "platform/core/Wipe.h"

WCHAR* AllocateWideText(size_t units) { return new WCHAR[units]; }

char* AllocateNarrowText(size_t bytes) { return new char[bytes]; }

void FreeWideText(WCHAR* text) {
  if (text != nullptr) {
    FreeWideText(text, WideLength(text) + 1);
  }
}

void FreeNarrowText(char* text) {
  if (text != nullptr) {
    FreeNarrowText(text, std::strlen(text) + 1);
  }
}

// Give the allocated size here when text may lie beyond the first zero.
void FreeWideText(WCHAR* text, size_t units) {
  platform::WipeBytes(text, units * sizeof(WCHAR));
  delete[] text;
}

void FreeNarrowText(char* text, size_t bytes) {
  platform::WipeBytes(text, bytes);
  delete[] text;
}

size_t WideLength(const WCHAR* text) { return platform::WideTextLength(text); }
