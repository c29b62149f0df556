// The simulator's radio test data read back by the engine's radio image
// reader: blocks, configuration, script and version texts as written.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfp/vandrel/image/VandrelFileImage.h"
#include "platform/devsim/radio/RadioTestData.h"

namespace {

using QOR_CFP::VandrelFileImage;

TEST(RadioTestDataTest, SampleImagesReadBackAsWritten) {
  for (uint32_t generation = 0; generation <= 2; ++generation) {
    SCOPED_TRACE(generation);
    const devsim::RadioImageSpec spec = devsim::SampleRadioImage(generation);
    const std::vector<uint8_t> file = devsim::BuildRadioImageFile(spec);
    VandrelFileImage image;
    ASSERT_EQ(image.LoadFromMemory(file.data(), static_cast<uint32_t>(file.size())), 0);
    ASSERT_EQ(image.GetBlockCount(), spec.blocks.size());
    for (uint32_t i = 0; i < image.GetBlockCount(); ++i) {
      const QOR_CFP::VandrelBlock* block = image.GetBlock(i);
      // Stopping here on a length mismatch keeps the memcmp below within both buffers.
      ASSERT_EQ(block->length, spec.blocks[i].bytes.size());
      EXPECT_EQ(image.GetBlockRegion(i).GetStart(), spec.blocks[i].address);
      EXPECT_EQ(std::memcmp(block->data.get(), spec.blocks[i].bytes.data(), block->length), 0);
    }
    // The low three bytes 01, 02 and 03 are the ones that turn up as two-digit fields in the text
    // "R01.02.03"; the top byte 0x0A adds no digits to it.
    EXPECT_EQ(image.GetCodeVersion(), 0x0A010203u);
    char text[64];
    image.GetCodeVersionText(text, sizeof text);
    EXPECT_STREQ(text, "R01.02.03");
    image.GetKindlepinVersion(text, sizeof text);
    EXPECT_STREQ(text, "KP 2.01");
    // count goes in as 16, the room in ids, and has to come back as the number of entries, which
    // is 1 for generations 1 and 2.
    uint32_t ids[16], count = 16;
    image.GetValueTable(&count, ids);
    if (generation == 0) {
      // No configuration: the defaults, and the script.
      EXPECT_EQ(image.GetConfigurationVersion(), 0u);
      EXPECT_EQ(image.GetFlashSize(), 0x400000u);
      const char* script = nullptr;
      uint32_t length = 0;
      ASSERT_EQ(image.GetScript(&script, &length), 0);
      EXPECT_STREQ(script, spec.script->c_str());
    } else {
      EXPECT_EQ(image.GetFlashSize(), 0x800000u);
      ASSERT_EQ(count, 1u);
      // The two generations must keep different ids, so a sample built for the wrong generation
      // fails here.
      EXPECT_EQ(ids[0], generation == 1 ? 0x04000905u : 0x84000F05u);
      EXPECT_EQ(image.GetKindlepinStart(), 0u);
      ASSERT_EQ(image.GetRegionCount(), spec.regions.size());
      // Index 2 is the third region, so the samples of generations 1 and 2 need at least three
      // regions, with this one in third place.
      EXPECT_EQ(image.GetRegions()[2].start, 0x10000u);
      EXPECT_EQ(image.GetRegions()[2].kind, 1u);
    }
  }
}

TEST(RadioTestDataTest, ScriptKeyMatchesTheReader) {
  // The test data and the reader each have a script key, and the two must agree over the whole key
  // size, or a script scrambled by one would not read back through the other.
  EXPECT_EQ(std::memcmp(devsim::RadioScriptKey(), VandrelFileImage::ScriptKey(), VandrelFileImage::kScriptKeySize), 0);
  EXPECT_STREQ(devsim::kKindlepinMarker, VandrelFileImage::kKindlepinMarker);
  // A body of two bytes stays as it is; longer ones change between their
  // first and last bytes.
  EXPECT_EQ(devsim::ScrambleRadioScript("a"), (std::vector<uint8_t>{'a', 0}));
  // Five characters and the closing zero make six bytes. The first and the last stay plain, and
  // the line break counts as an ordinary byte.
  std::vector<uint8_t> body = devsim::ScrambleRadioScript("ab\ncd");
  ASSERT_EQ(body.size(), 6u);
  EXPECT_EQ(body[0], 'a');
  EXPECT_EQ(body[5], 0);
  // The plain first byte picks the place in the key: 'a' is 97, so the second byte is XORed with
  // the key byte at 97 * 4 = 388. A change of the first character therefore changes the bytes
  // after it too.
  EXPECT_EQ(body[1], 'b' ^ devsim::RadioScriptKey()['a' * 4]);
}

TEST(RadioTestDataTest, RamImagesHaveTheirGenerationsLoadRegions) {
  // The rows are indexed by generation, so their order matters.
  const struct {
    uint32_t address, length;
    const char* name;
  } expected[] = {{0x100400, 0x4300, "Arbeck test RAM image"},
                  {0x101150, 0x51B0, "Mistrel test RAM image"},
                  {0x100A90, 0x5660, "Tolvane test RAM image"}};
  for (uint32_t g = 0; g < 3; ++g) {
    const devsim::RadioRamImage& image = devsim::TestRadioRamImage(g);
    EXPECT_EQ(image.address, expected[g].address);
    EXPECT_EQ(image.bytes.size(), expected[g].length);
    // The name sits at the very start of the image and ends with a zero byte, which lets it be
    // read as a C string.
    EXPECT_STREQ(reinterpret_cast<const char*>(image.bytes.data()), expected[g].name);
  }
  EXPECT_NE(devsim::TestRadioRamImage(1).bytes, devsim::TestRadioRamImage(2).bytes);
}

}  // namespace
