// The request and answer packets: keys and messages as Base64 text with
// its character count.

#include <cstring>
#include <string>
#include <vector>

#include "cfp/crypto/Base64.h"
#include "foundation/streams/ByteStream.h"
#include "foundation/streams/StringTagPacket.h"
#include "platform/core/Wipe.h"
#include "servicebooks/secure/SecureChannel.h"

namespace {

// CR LF after every 60 characters and after the last, as the peer writes.
bool ToBase64Text(const uint8_t* bytes, uint32_t length, std::u16string* text) {
  // ByteStream takes a signed 32-bit length, so anything above INT32_MAX would turn negative in
  // the cast below.
  if (length > INT32_MAX) return false;
  ByteStream reader(bytes, static_cast<int32_t>(length));
  ByteStream writer;
  const bool encoded = QOR_CFP::Base64Encode(reader, writer, 0);
  reader.Wipe();
  if (!encoded) return false;
  text->assign(writer.Data(), writer.Data() + writer.Length());
  return true;
}

// The first count - 1 characters, which drops the final LF. A count
// outside 1 to the text's length or a character beyond ASCII fails.
bool FromBase64Value(const stringtagpacket& packet, const char* textName, const char* countName,
                     std::vector<uint8_t>* bytes) {
  const std::u16string* text = packet.findString(textName);
  int32_t count = 0;
  // The count is compared as a signed number first, so a zero or negative one never reaches the
  // size_t cast, and count - 1 below cannot wrap.
  if (!text || !packet.getInt(countName, &count) || count < 1 || static_cast<size_t>(count) > text->size())
    return false;
  // The text "QUJD" CR LF comes with a count of 6, so 5 characters go to the decoder: "QUJD" and
  // the CR.
  std::string narrow(static_cast<size_t>(count) - 1, '\0');
  for (size_t i = 0; i < narrow.size(); ++i) {
    // Tested before the cast, which would drop the high byte and turn U+0141 into a plain 'A'.
    if ((*text)[i] >= 0x80) return false;
    narrow[i] = static_cast<char>((*text)[i]);
  }
  ByteStream reader(narrow.data(), static_cast<int32_t>(narrow.size()));
  ByteStream writer;
  const bool decoded = QOR_CFP::Base64Decode(reader, writer);
  if (decoded) bytes->assign(writer.Data(), writer.Data() + writer.Length());
  writer.Wipe();
  return decoded;
}

bool HasType(const stringtagpacket& packet, const char16_t* type) {
  const std::u16string* value = packet.findString("type");
  return value && *value == type;
}

// The count covers the line ends too, since FromBase64Value takes one off it when reading.
void SetBase64Value(stringtagpacket& packet, const char* textName, const char* countName,
                    const std::u16string& text) {
  packet.setString(textName, text);
  packet.setInt(countName, static_cast<int32_t>(text.size()));
}

}  // namespace

// The key is encoded before the packet is touched, so a failed encoding leaves the packet as it
// was.
bool WriteSecureChannelRequest(SecureChannel& channel, stringtagpacket& packet) {
  uint32_t length = 0;
  const uint8_t* key = channel.GetPublicKey(&length);
  std::u16string text;
  if (!ToBase64Text(key, length, &text)) return false;
  packet.setString("type", u"sc_request_1");
  SetBase64Value(packet, "parameter1", "parameter2", text);
  return true;
}

// Both values are decoded before the channel changes, so a malformed packet leaves the peer key as
// it was. A message too long for the buffer fails after the key is set, with the buffer untouched.
bool ReadSecureChannelResponse(SecureChannel& channel, const stringtagpacket& packet, char* buffer,
                               size_t bufferSize) {
  if (!HasType(packet, u"sc_resp_1")) return false;
  std::vector<uint8_t> key, message;
  if (!FromBase64Value(packet, "parm1", "parm2", &key) || !FromBase64Value(packet, "parm3", "parm4", &message))
    return false;
  // Comes before Decode, as the key for the message arrives in this same packet.
  channel.SetPeerPublicKey(key.data(), static_cast<uint32_t>(key.size()));
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> text =
      channel.Decode(message.data(), static_cast<uint32_t>(message.size()), &length);
  // One byte is kept for the NUL: a 16-byte buffer takes 15 bytes of text. The size is tested for
  // 0 first, as 0 - 1 would wrap to a huge limit.
  const bool fits = buffer && bufferSize > 0 && length <= bufferSize - 1;
  if (fits) {
    std::memset(buffer, 0, bufferSize);
    std::memcpy(buffer, text.get(), length);
  }
  // Also runs when the text did not fit, so the decoded copy is wiped on both paths.
  platform::WipeBytes(text.get(), length);
  return fits;
}

bool ReadSecureChannelRequest(SecureChannel& channel, const stringtagpacket& packet) {
  if (!HasType(packet, u"sc_request_1")) return false;
  std::vector<uint8_t> key;
  if (!FromBase64Value(packet, "parameter1", "parameter2", &key)) return false;
  channel.SetPeerPublicKey(key.data(), static_cast<uint32_t>(key.size()));
  return true;
}

// Expects ReadSecureChannelRequest to have set the peer's key on this channel. The checks that can
// return false all come before the first packet write, so on false the packet is unchanged.
bool WriteSecureChannelResponse(SecureChannel& channel, const char* text, stringtagpacket& packet) {
  uint32_t keyLength = 0;
  const uint8_t* key = channel.GetPublicKey(&keyLength);
  std::u16string keyText, messageText;
  if (!ToBase64Text(key, keyLength, &keyText)) return false;
  const size_t textLength = text ? std::strlen(text) : 0;
  if (textLength > UINT32_MAX) return false;
  uint32_t encodedLength = 0;
  std::unique_ptr<uint8_t[]> encoded = channel.Encode(reinterpret_cast<const uint8_t*>(text ? text : ""),
                                                      static_cast<uint32_t>(textLength), &encodedLength);
  if (!ToBase64Text(encoded.get(), encodedLength, &messageText)) return false;
  packet.setString("type", u"sc_resp_1");
  SetBase64Value(packet, "parm1", "parm2", keyText);
  SetBase64Value(packet, "parm3", "parm4", messageText);
  return true;
}
