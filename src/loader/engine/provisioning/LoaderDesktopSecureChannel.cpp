// The device password from the invoking desktop program: one request and
// one answer over the secure channel on the desktop-program channel.

#include <cstring>
#include <memory>

#include "foundation/ipc/InterProcessCommunication.h"
#include "foundation/streams/StringTagPacket.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/Wipe.h"
#include "servicebooks/secure/DesktopChannelSecret.h"
#include "servicebooks/secure/SecureChannel.h"

namespace {

constexpr const char* kComponent = "Loader";
// 32 characters and the terminating zero.
constexpr size_t kPasswordBufferBytes = 33;

}  // namespace

// Reports no result to the caller: success shows only in the SetPassword call, and each later
// failure is logged and leaves the password as it was.
void Loader::OpenDesktopSecureChannel() {
  if (desktopCommV2.empty() || !OpenDesktopIpc()) return;
  // 1.
  std::unique_ptr<SecureChannel> channel;
  {
    // The secret is needed only to create the channel, so it lives in this scope. Catching
    // SecureChannelError inside it lets that failure reach the wipe as well.
    uint8_t secret[kDesktopChannelSecretSize] = {};
    try {
      if (GetDesktopChannelSecret(secret)) channel = CreateSecureChannelInitiator(secret, sizeof(secret));
    } catch (const SecureChannelError&) {
      channel.reset();
    }
    platform::WipeBytes(secret, sizeof(secret));
  }
  // Null both when there was no secret and when creating the channel threw.
  if (!channel) {
    LOG_PRINT(kComponent, 1, "Failed to open secure channel");
    return;
  }
  // 2.
  LOG_PRINT(kComponent, 1, "Creating sc_request_1 packet for Desktop");
  stringtagpacket request;
  bool written = false;
  try {
    // The same channel object writes the request and later reads the answer, so it must live
    // through the whole exchange.
    written = WriteSecureChannelRequest(*channel, request);
  } catch (const SecureChannelError&) {
    written = false;
  }
  if (!written || !desktopIpc->Send(request)) {
    LOG_PRINT(kComponent, 1, "Request failed - failed to write packet");
    return;
  }
  // 3.
  LOG_PRINT(kComponent, 1, "Waiting for desktop response");
  stringtagpacket response;
  // The wait is bounded, so a desktop program that stays silent cannot block the engine for good.
  if (!desktopIpc->Receive(&response, static_cast<int32_t>(environment.desktopPasswordWaitMs))) {
    LOG_PRINT(kComponent, 1, "Request failed - read timeout");
    return;
  }
  // 4.
  LOG_PRINT(kComponent, 1, "Desktop packet received");
  char password[kPasswordBufferBytes] = {};
  bool read = false;
  try {
    read = ReadSecureChannelResponse(*channel, response, password, sizeof(password));
  } catch (const SecureChannelError&) {
    read = false;
  }
  if (read)
    SetPassword(password);
  else
    LOG_PRINT(kComponent, 1, "Failed to process server response packet");
  // Runs whether or not the answer could be read, and only after SetPassword has used the buffer.
  platform::WipeBytes(password, sizeof(password));
}
