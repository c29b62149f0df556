/*
 * Enters a COM apartment and keeps the result, so that the destructor can balance a successful
 * CoInitializeEx with CoUninitialize. COM counts these calls per thread, so the object has to go
 * on the thread that initialised it.
 */
#include "foundation/threads/ComInitializer.h"

#include "platform/com/Apartment.h"

namespace {

constexpr char kChangedModeMessage[] =
    "A previous call to CoInitializeEx specified a different concurrency model for the calling "
    "thread, or the thread that called CoInitializeEx currently belongs to the neutral threaded "
    "apartment.";
constexpr char kFailedMessage[] = "Could not initialize COM";

}  // namespace

ComInitializer::ComInitializer(DWORD model, bool doNotInitialize, bool throwOnFailure)
    : model_(model) {
  if (!doNotInitialize) Initialize(model, throwOnFailure);
}

ComInitializer::~ComInitializer() { Uninitialize(); }

void ComInitializer::Initialize(DWORD model, bool throwOnFailure) {
  if (initialized_ && model_ == model) return;
  result_ = win::CoInitializeEx(nullptr, model);
  // Only S_OK (0) and S_FALSE (1, the thread had already joined) pass; failure codes have the top
  // bit set and are huge as unsigned numbers.
  if (static_cast<uint32_t>(result_) < 2) {
    model_ = model;
    initialized_ = true;
    return;
  }
  if (throwOnFailure)
    throw init_exception(result_ == win::RPC_E_CHANGED_MODE ? kChangedModeMessage : kFailedMessage,
                         result_);
}

void ComInitializer::Uninitialize() {
  if (!initialized_) return;
  if (result_ == win::S_OK || result_ == win::S_FALSE) win::CoUninitialize();
  initialized_ = false;
}
