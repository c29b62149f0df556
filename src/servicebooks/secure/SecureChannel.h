#pragma once
// One protected exchange with another desktop program of the suite on this
// computer: both hold the same 32-byte secret, agree keys over an
// ephemeral elliptic-curve exchange, and send messages encrypted
// (AES-256-CBC), authenticated (HMAC-SHA512) and numbered against replay.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

class stringtagpacket;

// Every failure inside a channel; what() is one of the fixed texts the
// invoking program knows.
class SecureChannelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SecureChannel {
 public:
  virtual ~SecureChannel() = default;
  // The own public key (a compressed point) and its length.
  virtual const uint8_t* GetPublicKey(uint32_t* length) const = 0;
  // Takes the peer's public key and derives the four keys.
  virtual void SetPeerPublicKey(const uint8_t* key, uint32_t length) = 0;
  // IV, then the encrypted numbered and authenticated message.
  virtual std::unique_ptr<uint8_t[]> Encode(const uint8_t* data, uint32_t length, uint32_t* outLength) = 0;
  // The message's data; the caller wipes it when done.
  virtual std::unique_ptr<uint8_t[]> Decode(const uint8_t* data, uint32_t length, uint32_t* outLength) = 0;
};

// Throw SecureChannelError when the engine or a step of the set-up fails.
std::unique_ptr<SecureChannel> CreateSecureChannelInitiator(const uint8_t* secret, uint32_t secretLength);
std::unique_ptr<SecureChannel> CreateSecureChannelResponder(const uint8_t* secret, uint32_t secretLength);

// Initiator: the request with the own key; then the answer, whose message
// goes into buffer with a terminating zero. False for a wrong type, a
// missing or unconvertible value or a message that does not fit; errors of
// the channel pass through as exceptions.
bool WriteSecureChannelRequest(SecureChannel& channel, stringtagpacket& packet);
bool ReadSecureChannelResponse(SecureChannel& channel, const stringtagpacket& packet, char* buffer,
                               size_t bufferSize);

// Responder: takes the initiator's key from the request, then answers with
// its own key and the text encoded.
bool ReadSecureChannelRequest(SecureChannel& channel, const stringtagpacket& packet);
bool WriteSecureChannelResponse(SecureChannel& channel, const char* text, stringtagpacket& packet);
