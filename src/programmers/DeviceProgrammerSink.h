#pragma once
// The one callback interface of every programmer: progress records, their
// shorthand forms and the device password question.

#include <cstdint>
#include <memory>

#include "programmers/LoaderProgress.h"

// What a device asks its password with.
struct PasswordRequest {
  uint32_t pin = 0;
  int kind = 0;  // ConnectParams::kind
  int maximumAttempts = 0;  // 0 when the device did not say
  int attemptsLeft = 0;
};

class DeviceProgrammerSink {
 public:
  virtual ~DeviceProgrammerSink() = default;

  // Takes the record; false asks the operation to stop.
  virtual bool OnProgress(std::unique_ptr<LoaderProgress> progress) = 0;
  // The resource instance's text `stringId` through OnProgressText (an empty
  // message when it has none).
  virtual bool OnProgressId(int stringId, int current, int total);
  // A record of kind 4 with the text and the two steps through OnProgress.
  virtual bool OnProgressText(const char* text, int current, int total);
  // Blocks until the user answers. The text stays the sink's and valid
  // until the next request; null gives up.
  virtual const char* OnPasswordRequired(PasswordRequest request) = 0;
};
