/*
 * Builds repeatable test data from fixed seeds, so two runs give the same bytes. SampleRadioImage
 * fills a spec, and BuildRadioImageFile turns a spec into the chunked file, passing its script
 * through ScrambleRadioScript. The file's own fields are little-endian, while the pointer words
 * inside the sample flash blocks are big-endian. The RAM images and the scramble table are built
 * on first use and then shared.
 */
#include "platform/devsim/radio/RadioTestData.h"

#include <array>
#include <cstring>

namespace devsim {

namespace {

constexpr uint32_t kChunkMagic = 0, kChunkVersion = 1, kChunkBlock = 2, kChunkScript = 3, kChunkConfiguration = 4,
                   kChunkEnd = 255;
constexpr uint32_t kConfigurationVersion = 0x01010101u;

// Advances the walk in place and returns its new state. A state of 0 would stay 0, so a seed must
// not be 0.
uint32_t Step(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

std::array<uint8_t, 1024> MakeScriptKey() {
  std::array<uint8_t, 1024> key{};
  uint32_t x = 0x5A17C0DEu;
  for (auto& byte : key) byte = static_cast<uint8_t>(Step(x) >> 11);
  return key;
}

// The name and its zero byte overwrite the start of the walk, so length must exceed the name's
// length.
RadioRamImage MakeRamImage(const char* name, uint32_t address, uint32_t length, uint32_t seed) {
  RadioRamImage image;
  image.address = address;
  image.bytes.resize(length);
  uint32_t x = seed;
  for (auto& byte : image.bytes) byte = static_cast<uint8_t>(Step(x) >> 7);
  std::memcpy(image.bytes.data(), name, std::strlen(name) + 1);
  return image;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size field counts the 8 header bytes too: a 4-byte body gives 12.
void PutChunk(std::vector<uint8_t>& out, uint32_t type, const std::vector<uint8_t>& body) {
  Put32(out, type);
  Put32(out, static_cast<uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
}

void PutBe32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

const RadioRamImage& TestRadioRamImage(uint32_t generation) {
  static const RadioRamImage images[3] = {
      MakeRamImage("Arbeck test RAM image", 0x100400u, 0x4300u, 0xA2BEC400u),
      MakeRamImage("Mistrel test RAM image", 0x101150u, 0x51B0u, 0x3157E1A1u),
      MakeRamImage("Tolvane test RAM image", 0x100A90u, 0x5660u, 0x70A7E2B2u),
  };
  return images[generation <= 2 ? generation : 0];
}

const uint8_t* RadioScriptKey() {
  static const std::array<uint8_t, 1024> key = MakeScriptKey();
  return key.data();
}

std::vector<uint8_t> ScrambleRadioScript(const std::string& text) {
  std::vector<uint8_t> body(text.begin(), text.end());
  body.push_back(0);
  // The first byte stays readable because it picks the starting place in the table: 'v' is 118, so
  // the walk starts at 472. XOR can produce a zero byte midway, so the text's end must come from
  // the chunk's size.
  if (body.size() > 2) {
    const uint8_t* key = RadioScriptKey();
    uint32_t position = body[0] * 4u % 1024;
    for (size_t i = 1; i + 1 < body.size(); ++i) {
      body[i] ^= key[position];
      position = (position + 1) % 1024;
    }
  }
  return body;
}

std::vector<uint8_t> BuildRadioImageFile(const RadioImageSpec& spec) {
  std::vector<uint8_t> out;
  {
    std::vector<uint8_t> magic;
    Put32(magic, spec.magic);
    PutChunk(out, kChunkMagic, magic);
  }
  if (spec.codeVersion) {
    std::vector<uint8_t> version;
    Put32(version, *spec.codeVersion);
    PutChunk(out, kChunkVersion, version);
  }
  // A record's length counts its own two leading words, and the body's first word counts itself
  // and the version. The generation 2 sample has 12 + 4 * 20 + 12 = 104 bytes of records, so that
  // first word is 112.
  if (spec.configuration) {
    std::vector<uint8_t> records;
    auto record = [&](uint32_t kind, std::initializer_list<uint32_t> values) {
      Put32(records, static_cast<uint32_t>(8 + 4 * values.size()));
      Put32(records, kind);
      for (uint32_t v : values) Put32(records, v);
    };
    record(1, {spec.chip});
    for (const RadioImageRegion& r : spec.regions) record(2, {r.start, r.size, r.kind});
    for (uint32_t id : spec.hardwareIds) record(3, {id});
    std::vector<uint8_t> body;
    Put32(body, static_cast<uint32_t>(8 + records.size()));
    Put32(body, kConfigurationVersion);
    body.insert(body.end(), records.begin(), records.end());
    PutChunk(out, kChunkConfiguration, body);
  }
  if (spec.script) PutChunk(out, kChunkScript, ScrambleRadioScript(*spec.script));
  // Block chunks come last; their bytes follow the end chunk.
  const size_t blockChunks = out.size();
  // A block chunk takes 20 bytes (8 of header, 12 of body) and the end chunk 8, so file offsets
  // are known before the blocks are written. With 144 bytes ahead and three blocks, the first lies
  // at 144 + 60 + 8 = 212. Both loops over the blocks must keep the same order.
  size_t offset = blockChunks + spec.blocks.size() * 20 + 8;
  for (const RadioImageBlock& block : spec.blocks) {
    std::vector<uint8_t> body;
    Put32(body, block.address);
    Put32(body, static_cast<uint32_t>(block.bytes.size()));
    Put32(body, static_cast<uint32_t>(offset));
    PutChunk(out, kChunkBlock, body);
    offset += block.bytes.size();
  }
  PutChunk(out, kChunkEnd, {});
  for (const RadioImageBlock& block : spec.blocks) out.insert(out.end(), block.bytes.begin(), block.bytes.end());
  return out;
}

std::vector<uint8_t> SampleBootstrapBlock(const std::string& kindlepinVersion) {
  std::vector<uint8_t> block(0x200, 0);
  // The version text is found through two pointers: 0xE0 names a word in
  // the code, which names the text's record (text at +56).
  PutBe32(block, 0xE0, 0x10000u);
  const std::string marker = std::string(kKindlepinMarker) + " bootstrap";
  std::memcpy(&block[0x100], marker.c_str(), marker.size() + 1);
  // The version starts at 0x116, after the marker's zero byte and one more, and must end before
  // 0x200.
  std::memcpy(&block[0x100 + marker.size() + 2], kindlepinVersion.c_str(), kindlepinVersion.size() + 1);
  return block;
}

RadioImageSpec SampleRadioImage(uint32_t generation) {
  RadioImageSpec spec;
  spec.codeVersion = 0x0A010203u;
  spec.blocks.push_back({0, SampleBootstrapBlock("KP 2.01")});
  RadioImageBlock code{0x10000u, std::vector<uint8_t>(0x1400)};
  uint32_t x = 0xC0DE0000u + generation;
  for (auto& byte : code.bytes) byte = static_cast<uint8_t>(Step(x) >> 9);
  // Second step of the version lookup: the word at 0x10000 names the record at 0x10040, whose text
  // starts at 0x10078.
  PutBe32(code.bytes, 0, 0x10040u);
  const char version[] = "R01.02.03";
  std::memcpy(&code.bytes[0x40 + 56], version, sizeof version);
  std::fill(code.bytes.begin() + 0x800, code.bytes.begin() + 0xC00, 0xFF);
  spec.blocks.push_back(std::move(code));
  // 0x700000 lies beyond generation 0's 4 MB flash, so its codeplugs sit lower.
  RadioImageBlock plugs{generation == 0 ? 0x380000u : 0x700000u, std::vector<uint8_t>(0x200)};
  for (size_t i = 0; i < plugs.bytes.size(); ++i) plugs.bytes[i] = static_cast<uint8_t>(i * 7 + generation);
  spec.blocks.push_back(std::move(plugs));
  if (generation == 0) {
    spec.script = "ver\nVandrel OK\nset mode 1\n\n";
  } else {
    spec.configuration = true;
    spec.chip = 2;
    spec.regions = {{0, 0x6000, 4}, {0x6000, 0x2000, 3}, {0x10000, 0x6F0000, 1}, {0x700000, 0x100000, 2}};
    spec.hardwareIds = {generation == 1 ? 0x04000905u : 0x84000F05u};
  }
  return spec;
}

}  // namespace devsim
