/*
 * Checks the byte rules of the serial-boot messages with no radio or transport: the checksum, the
 * length read from a message's first bytes, the class a message falls into, and the texts for
 * error codes. The functions under test work on raw bytes or a bare code, so each table row stands
 * alone. A receiver needs the length before it can find the checksum at the end, and the class of
 * a group message comes from the pair of bytes after its length.
 */
#include "cfp/vandrel/link/VandrelSbepFraming.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace QOR_CFP;
using Bytes = std::vector<uint8_t>;

Bytes WithChecksum(Bytes message) {
  message.push_back(SbepChecksum(message.data(), static_cast<uint32_t>(message.size())));
  return message;
}

TEST(VandrelSbepFramingTest, ChecksumIsTheComplementOfTheSum) {
  const uint8_t sync[] = {0xF1, 0x13};
  // 0xF1 + 0x13 is 0x104; the low byte 0x04 complemented gives 0xFB.
  EXPECT_EQ(SbepChecksum(sync, 2), 0xFB);
  Bytes message = WithChecksum({0xFF, 0x22, 0x00, 0x07, 0x01, 0x02, 0x00, 0x03, 0x00, 0x07});
  EXPECT_TRUE(SbepChecksumMatches(message.data(), static_cast<uint32_t>(message.size())));
  message[3] ^= 1;
  EXPECT_FALSE(SbepChecksumMatches(message.data(), static_cast<uint32_t>(message.size())));
  // A lone acknowledgement has no checksum byte, so a single 0x50 has to pass as it is.
  const uint8_t ack[] = {0x50};
  EXPECT_TRUE(SbepChecksumMatches(ack, 1));
}

TEST(VandrelSbepFramingTest, LengthsOfShortAndLongForms) {
  struct Case {
    Bytes head;
    uint32_t length;
  } cases[] = {
      {{0x50}, 1},                      // lone acknowledgement
      {{0x62, 0x02, 0x08}, 3},          // status with two more bytes
      {{0xF1, 0x13}, 3},                // sync: opcode, checksum
      {{0xF5, 0x11}, 7},                // Arbeck read request
      {{0x5F, 0x01, 0x00}, 0x103},      // long status
      {{0xFF, 0x17, 0x04, 0x04}, 1032}, // Arbeck write of 1,024 bytes
      {{0xFF, 0x23, 0x08, 0x04}, 2056}, // one past the largest message
  };
  for (const auto& c : cases) EXPECT_EQ(SbepMessageLength(c.head.data()), c.length) << int(c.head[0]);
  // The length field has its high byte first and counts what follows it: 0x0003 plus the four
  // bytes up to there makes 7.
  const uint8_t group[] = {0xFF, 0x22, 0x00, 0x03};
  EXPECT_EQ(SbepGroupMessageLength(group), 7u);
}

TEST(VandrelSbepFramingTest, ClassesOfMessages) {
  struct Case {
    Bytes message;
    int messageClass;
  } cases[] = {
      {{0x50}, kSbepAck},
      {{0x62, 0, 0}, kSbepRefuse},
      {{0x70}, kSbepOther},
      {{0xF1, 0x13, 0}, 3},
      {{0xF1, 0x82, 0}, 12},
      {{0xFF, 0x80, 0, 0}, kSbepReadData},
      {{0xF1, 0x91, 0}, 19},
      {{0xF1, 0x9C, 0}, 23},
      {{0xF1, 0x77, 0}, kSbepOther},
      {{0xFF, 0x22, 0x00, 0x03, 0x00, 0x00, 0}, 24},
      {{0xFF, 0x23, 0x00, 0x03, 0x01, 0x80, 0}, kSbepWriteAnswer},
      {{0xFF, 0x22, 0x00, 0x03, 0x01, 0x01, 0}, 28},
      {{0xFF, 0x23, 0x00, 0x03, 0x01, 0x81, 0}, kSbepReadAnswer},
      {{0xFF, 0x23, 0x00, 0x03, 0x01, 0x87, 0}, 35},
      {{0xFF, 0x23, 0x00, 0x03, 0x05, 0x81, 0}, 39},
      {{0xFF, 0x23, 0x00, 0x03, 0x01, 0x01, 0}, kSbepOther},  // answer without its bit
      {{0xFF, 0x22, 0x00, 0x03, 0x03, 0x03, 0}, kSbepOther},  // the error query is not a known pair
      {{0xFF, 0x22, 0x00}, kSbepOther},                       // too short to hold a group
  };
  // Rows such as {0xF1, 0x13, 0} end in 0 where the real checksum would be 0xFB, so the class must
  // not depend on the checksum.
  for (const auto& c : cases)
    EXPECT_EQ(SbepClassify(c.message.data(), static_cast<uint32_t>(c.message.size())), c.messageClass)
        << "case " << (&c - cases);
}

TEST(VandrelSbepFramingTest, ErrorNames) {
  EXPECT_STREQ(SbepErrorName(0x0202), "Verification Error");
  EXPECT_STREQ(SbepErrorName(0x0208), "Erase Device Protect Error");
  EXPECT_STREQ(SbepErrorName(0x020B), "Sector Does Not Exist");
  EXPECT_STREQ(SbepErrorName(0x2005), "Program Error");
  // 0x0205 lies between codes that have names, so the lookup cannot work by range.
  EXPECT_STREQ(SbepErrorName(0x0205), "Unknown error code");
}

}  // namespace
