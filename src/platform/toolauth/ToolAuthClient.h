#pragma once
// The tool-authentication client: a COM class whose Authenticate answers a
// channel's challenge later, from its own thread, with exactly one of
// OnReply or OnError. An authenticator behind it makes the answer: the
// standard one is HMAC-SHA256 of the challenge under the key in
// $LOADER_HOME/toolauth/key (owner-only); tests install their own.

#include <functional>
#include <optional>
#include <vector>

#include "platform/com/Unknown.h"

struct IToolAuthClientEvents : IUnknown {
  virtual HRESULT OnReply(const BYTE* reply, DWORD length) = 0;
  virtual HRESULT OnError(HRESULT error) = 0;
};

struct IToolAuthClient : IUnknown {
  virtual HRESULT Authenticate(const BYTE* challenge, DWORD length, IToolAuthClientEvents* sink) = 0;
};

namespace win {

inline constexpr IID IID_IToolAuthClientEvents = {
    0x5A7F0201, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x54, 0x48, 0x00, 0x01}};
inline constexpr IID IID_IToolAuthClient = {0x5A7F0202, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x54, 0x48, 0x00, 0x02}};
inline constexpr CLSID CLSID_ToolAuthClient = {
    0x5A7F0203, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x54, 0x48, 0x00, 0x03}};

}  // namespace win

namespace platform {

// What an authenticator makes of a challenge: a reply, or an error.
struct ToolAuthAnswer {
  HRESULT error = 0;  // a failure: OnError(error)
  std::vector<uint8_t> reply;
};
// Nothing: the client never answers.
using ToolAuthenticator = std::function<std::optional<ToolAuthAnswer>(const std::vector<uint8_t>& challenge)>;

// Registers the client class over the authenticator (replacing any).
void InstallToolAuthClient(ToolAuthenticator authenticator);
// Registers the standard authenticator when the key file exists and is
// private to the user; otherwise the class is not registered. False then.
bool InstallStandardToolAuthClient();
void UninstallToolAuthClient();

// HMAC-SHA256 of the challenge under the key.
std::vector<uint8_t> ToolAuthDigest(const std::vector<uint8_t>& key, const uint8_t* challenge, size_t length);

}  // namespace platform
