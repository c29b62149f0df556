/*
 * Two secure channels made from a shared secret are put through key exchange, encoding and
 * decoding, first inside string tag packets and then directly. Data goes from the initiator's
 * public key in a request, through the responder's answer, to text in a caller's buffer. Both
 * sides need the peer's public key before they can exchange messages, which Pair arranges for the
 * tests that don't use a request. Wrong input shows itself in two ways: as false from the packet
 * functions, or as a SecureChannelError whose text is compared. The engine's test hooks are
 * process-wide state, so the fixture puts them back after each test.
 */
#include "servicebooks/secure/SecureChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfp/crypto/engine/Tovrix.h"
#include "foundation/streams/StringTagPacket.h"

namespace {

// Both ends must be built from the same 32 bytes; the test with another secret shows that a
// difference surfaces later, when a message is decoded.
const uint8_t kSecret[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Gives the error's text, or an empty string when the action finishes without throwing. Other
// exception types are not caught here and so fail the test by themselves.
std::string Failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const SecureChannelError& error) {
    return error.what();
  }
  return "";
}

// Copies the message out by the length the channel reports, because the returned buffer carries no
// size of its own and is released on return.
std::vector<uint8_t> Encode(SecureChannel& channel, const std::string& text) {
  uint32_t length = 0;
  auto bytes = channel.Encode(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                              &length);
  return std::vector<uint8_t>(bytes.get(), bytes.get() + length);
}

std::string Decode(SecureChannel& channel, const std::vector<uint8_t>& message) {
  uint32_t length = 0;
  auto bytes = channel.Decode(message.data(), static_cast<uint32_t>(message.size()), &length);
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

// Through the packet's binary form, as the packets travel.
stringtagpacket Travel(const stringtagpacket& packet) {
  std::vector<uint8_t> bytes(packet.serializedSize());
  packet.serializeTo(bytes.data());
  stringtagpacket received;
  // EXPECT is needed here instead of ASSERT, since a gtest ASSERT returns without a value and this
  // function must return a packet.
  EXPECT_TRUE(received.parse(bytes.data(), bytes.size()));
  return received;
}

// A pair that has already exchanged keys. The member initialisers run before the constructor's
// body, so both channels exist when the keys are crossed over.
struct Pair {
  std::unique_ptr<SecureChannel> initiator = CreateSecureChannelInitiator(kSecret, sizeof kSecret);
  std::unique_ptr<SecureChannel> responder = CreateSecureChannelResponder(kSecret, sizeof kSecret);
  Pair() {
    uint32_t length = 0;
    const uint8_t* key = initiator->GetPublicKey(&length);
    responder->SetPeerPublicKey(key, length);
    key = responder->GetPublicKey(&length);
    initiator->SetPeerPublicKey(key, length);
  }
};

class SecureChannelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The hooks go back before the count. Channels held by a test body are destroyed before
    // TearDown runs, so a count other than zero means that a binding outlived its channel.
    TOVRIX::SetEngineAvailableForTesting(true);
    TOVRIX::SetRandomSourceForTesting(nullptr);
    EXPECT_EQ(TOVRIX::BindingCountForTesting(), 0);
  }
};

TEST_F(SecureChannelTest, InitiatorReadsTheRespondersTextThroughPackets) {
  // The text has 11 characters, so 12 bytes just hold it with its terminator, while 11 bytes are
  // one too few and the read must return false.
  for (size_t bufferSize : {12u, 11u}) {
    SCOPED_TRACE(bufferSize);
    auto initiator = CreateSecureChannelInitiator(kSecret, sizeof kSecret);
    auto responder = CreateSecureChannelResponder(kSecret, sizeof kSecret);
    uint32_t keyLength = 0;
    initiator->GetPublicKey(&keyLength);
    EXPECT_EQ(keyLength, 67u);
    stringtagpacket request;
    ASSERT_TRUE(WriteSecureChannelRequest(*initiator, request));
    std::u16string keyText;
    int32_t count = 0;
    ASSERT_TRUE(request.getString("parameter1", &keyText));
    ASSERT_TRUE(request.getInt("parameter2", &count));
    // Base64 turns 67 bytes into 23 groups of four, or 92 characters. They are split into lines of
    // 60 and 32, each ended by two characters: 60 + 2 + 32 + 2 = 96. The line ends therefore sit
    // at 60 and 94, and parameter2 counts them too.
    EXPECT_EQ(keyText.size(), 96u);
    EXPECT_EQ(keyText.substr(60, 2), u"\r\n");
    EXPECT_EQ(keyText.substr(94), u"\r\n");
    EXPECT_EQ(count, 96);

    ASSERT_TRUE(ReadSecureChannelRequest(*responder, Travel(request)));
    stringtagpacket answer;
    ASSERT_TRUE(WriteSecureChannelResponse(*responder, "open sesame", answer));
    char buffer[16];
    // The filler makes sure that the zero found at buffer[11] was written by the read and wasn't
    // there by chance.
    std::memset(buffer, 'x', sizeof buffer);
    const bool read = ReadSecureChannelResponse(*initiator, Travel(answer), buffer, bufferSize);
    EXPECT_EQ(read, bufferSize == 12);
    if (read) {
      EXPECT_STREQ(buffer, "open sesame");
      EXPECT_EQ(buffer[11], '\0');
    }
  }
}

TEST_F(SecureChannelTest, AnotherSecretFailsAuthentication) {
  const uint8_t other[32] = {9};
  auto initiator = CreateSecureChannelInitiator(kSecret, sizeof kSecret);
  auto responder = CreateSecureChannelResponder(other, sizeof other);
  stringtagpacket request, answer;
  ASSERT_TRUE(WriteSecureChannelRequest(*initiator, request));
  // The responder takes the request and writes its answer without noticing the other secret. The
  // mismatch appears when the initiator decodes that answer.
  ASSERT_TRUE(ReadSecureChannelRequest(*responder, request));
  ASSERT_TRUE(WriteSecureChannelResponse(*responder, "open sesame", answer));
  char buffer[32];
  const std::string failure = Failure([&] { ReadSecureChannelResponse(*initiator, answer, buffer, sizeof buffer); });
  // Either of the two authentication checks may be the one that refuses, so both texts are
  // accepted.
  EXPECT_TRUE(failure == "Authentication Failed (1)" || failure == "Authentication Failed (2)") << failure;
}

TEST_F(SecureChannelTest, MessagesHaveTheirLengthsAndAreNumberedAgainstReplay) {
  Pair pair;
  // The sizes fit a plain part of 72 bytes plus the text, padded up to the next multiple of 16,
  // plus 16 more. No text: 72, 80, 96. Eleven characters: 83, 96, 112. Forty characters: 112 is
  // already a multiple of 16, yet padding is still added, giving 128 and then 144.
  EXPECT_EQ(Encode(*pair.responder, "").size(), 96u);
  EXPECT_EQ(Encode(*pair.responder, "open sesame").size(), 112u);
  EXPECT_EQ(Encode(*pair.responder, std::string(40, 'a')).size(), 144u);  // 112 plain: a whole block of 16s

  const auto first = Encode(*pair.initiator, "same");
  const auto second = Encode(*pair.initiator, "same");
  const auto third = Encode(*pair.initiator, "same");
  EXPECT_NE(first, second);
  // Numbers may be skipped but not revisited. Reading the second message first is allowed, which
  // makes the first one too old; the third is accepted once and refused when it comes again.
  EXPECT_EQ(Decode(*pair.responder, second), "same");
  EXPECT_EQ(Failure([&] { Decode(*pair.responder, first); }), "Replay Detected");
  EXPECT_EQ(Decode(*pair.responder, third), "same");
  EXPECT_EQ(Failure([&] { Decode(*pair.responder, third); }), "Replay Detected");
  // A channel cannot read its own messages: the peer's keys differ.
  const auto own = Encode(*pair.initiator, "mine");
  const std::string failure = Failure([&] { Decode(*pair.initiator, own); });
  EXPECT_TRUE(failure == "Authentication Failed (1)" || failure == "Authentication Failed (2)") << failure;
}

TEST_F(SecureChannelTest, DamagedInputGivesItsText) {
  Pair pair;
  uint32_t length = 0;
  const uint8_t* key = pair.initiator->GetPublicKey(&length);
  std::vector<uint8_t> shortKey(key, key + length - 1);
  // The length is checked before the key's content: 66 bytes give the length error, while 67 bytes
  // with a changed first byte give the other one. Neither attempt disturbs the peer key set by
  // Pair, as the decoding at the end still works.
  EXPECT_EQ(Failure([&] { pair.responder->SetPeerPublicKey(shortKey.data(), 66); }), "Bad Public Key length");
  std::vector<uint8_t> offCurve(key, key + length);
  offCurve[0] = 0x07;
  EXPECT_EQ(Failure([&] { pair.responder->SetPeerPublicKey(offCurve.data(), 67); }), "Bad Public Key");

  // 64 is a multiple of 16 but shorter than the 96 bytes of an empty message, while 72 and 100 are
  // not multiples of 16. All are refused by length, before authentication.
  for (size_t size : {0u, 64u, 72u, 100u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Failure([&] { Decode(*pair.responder, std::vector<uint8_t>(size, 1)); }), "Bad data length");
  }
  // Every flipped byte is caught, and none moves the receive number on.
  const auto message = Encode(*pair.initiator, "open sesame");
  for (size_t at = 0; at < message.size(); ++at) {
    auto damaged = message;
    // One bit is flipped in a fresh copy, so each round damages a single position.
    damaged[at] ^= 0x40;
    const std::string failure = Failure([&] { Decode(*pair.responder, damaged); });
    EXPECT_TRUE(failure == "Authentication Failed (1)" || failure == "Authentication Failed (2)")
        << at << ": " << failure;
  }
  // The untouched message must still be accepted after all the failures, which it would not be if
  // a failed decode had used up its number.
  EXPECT_EQ(Decode(*pair.responder, message), "open sesame");
}

TEST_F(SecureChannelTest, EngineFailuresGiveTheirTexts) {
  TOVRIX::SetEngineAvailableForTesting(false);
  EXPECT_EQ(Failure([] { CreateSecureChannelInitiator(kSecret, sizeof kSecret); }), "TOVRIX::Initialize() failed");
  TOVRIX::SetEngineAvailableForTesting(true);
  // A source that returns false stands for failing random numbers. Creating the responder draws on
  // it, so the error comes from the factory and no channel is returned.
  TOVRIX::SetRandomSourceForTesting([](uint8_t*, uint32_t) { return false; });
  EXPECT_EQ(Failure([] { CreateSecureChannelResponder(kSecret, sizeof kSecret); }), "Unexpected Runtime Error (2)");
  TOVRIX::SetRandomSourceForTesting(nullptr);
  // Without the peer's key there are no keys to encrypt under.
  auto lone = CreateSecureChannelInitiator(kSecret, sizeof kSecret);
  EXPECT_EQ(Failure([&] { Encode(*lone, "x"); }), "Encode failed");
}

TEST_F(SecureChannelTest, MalformedAnswersAreRefused) {
  Pair pair;
  stringtagpacket good;
  ASSERT_TRUE(WriteSecureChannelResponse(*pair.responder, "open sesame", good));
  std::u16string message;
  ASSERT_TRUE(good.getString("parm3", &message));
  // The message's full length, so that one more is the smallest count that runs past the text.
  const int32_t messageCount = static_cast<int32_t>(message.size());
  struct Case {
    const char* name;
    std::function<void(stringtagpacket&)> change;
  };
  const Case cases[] = {
      {"wrong type", [](stringtagpacket& p) { p.setString("type", u"sc_resp_2"); }},
      {"count 0", [](stringtagpacket& p) { p.setInt("parm4", 0); }},
      {"count past the text", [&](stringtagpacket& p) { p.setInt("parm4", messageCount + 1); }},
      {"missing key", [](stringtagpacket& p) {
         // The packet is rebuilt without parm1. The count of 1 lies within the text, which leaves
         // the absent key as the reason for refusal.
         stringtagpacket copy;
         copy.setString("type", u"sc_resp_1");
         copy.setString("parm3", *p.findString("parm3"));
         copy.setInt("parm4", 1);
         p = copy;
       }},
      {"non-ASCII text", [&](stringtagpacket& p) { p.setString("parm3", u"\u00e9" + message.substr(1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a copy of the good answer and a new initiator, so one change can't
    // carry over into the next. These refusals come back as false; an exception would end the
    // test.
    stringtagpacket packet = good;
    c.change(packet);
    auto initiator = CreateSecureChannelInitiator(kSecret, sizeof kSecret);
    char buffer[32];
    EXPECT_FALSE(ReadSecureChannelResponse(*initiator, packet, buffer, sizeof buffer));
  }
  // Text that is not Base64 gives a key of the wrong length.
  stringtagpacket packet = good;
  // The filler has the 96 characters of a real key text, so the failure comes from what it decodes
  // to. Unlike the cases above, this one throws.
  packet.setString("parm1", std::u16string(96, u'*'));
  auto initiator = CreateSecureChannelInitiator(kSecret, sizeof kSecret);
  char buffer[32];
  EXPECT_EQ(Failure([&] { ReadSecureChannelResponse(*initiator, packet, buffer, sizeof buffer); }),
            "Bad Public Key length");
}

}  // namespace
