/*
 * Turns the shorthand progress calls into a full record: an id becomes text, the text becomes a
 * heap record, and OnProgress takes it over and decides whether to go on.
 */
#include "programmers/DeviceProgrammerSink.h"

#include <string>

#include "foundation/text/ResourceInstance.h"

bool DeviceProgrammerSink::OnProgressId(int stringId, int current, int total) {
  std::string text;
  // Ids of 0 or below skip the lookup.
  if (stringId > 0) LoadResourceString(static_cast<UINT>(stringId), &text);
  return OnProgressText(text.c_str(), current, total);
}

bool DeviceProgrammerSink::OnProgressText(const char* text, int current, int total) {
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  progress->currentStep = current;
  progress->totalSteps = total;
  if (text) progress->message = text;
  return OnProgress(std::move(progress));
}
