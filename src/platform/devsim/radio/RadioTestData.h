#pragma once
// Test data for the simulated radio: the RAM image each generation's radio
// bootrom boots, and radio image files (chunked, little-endian; a magic
// chunk first, the code version, the flash configuration, a scrambled
// monitor script, the data blocks and the end chunk, the blocks' bytes
// after the chunks).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

struct RadioRamImage {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

// The test RAM image of a generation (0, 1 or 2; others get generation
// 0's): a name text, then bytes of a fixed pseudo-random walk.
const RadioRamImage& TestRadioRamImage(uint32_t generation);

// The scramble table of monitor scripts: 1024 bytes of a fixed xorshift
// walk.
const uint8_t* RadioScriptKey();
// The bootstrap's name marker in the flash's first block.
inline constexpr char kKindlepinMarker[] = "KNDLPN-BSV";

struct RadioImageBlock {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

struct RadioImageRegion {
  uint32_t start = 0;
  uint32_t size = 0;
  uint32_t kind = 0;  // 1 code, 2 codeplugs, 3 CSD, 4 bootstrap
};

struct RadioImageSpec {
  uint32_t magic = 0x2AB2C717u;
  std::optional<uint32_t> codeVersion = 0x0A010203u;
  std::vector<RadioImageBlock> blocks;
  // The flash configuration chunk, when set.
  bool configuration = false;
  uint32_t chip = 2;
  std::vector<RadioImageRegion> regions;
  std::vector<uint32_t> hardwareIds;
  // The monitor script, scrambled from its first byte's position.
  std::optional<std::string> script;
};

std::vector<uint8_t> BuildRadioImageFile(const RadioImageSpec& spec);

// The script chunk's body for a text: the text and its zero byte, the
// bytes between its first and last scrambled.
std::vector<uint8_t> ScrambleRadioScript(const std::string& text);

// A small code image for a generation: a code block at 0x10000 with a
// version text the radio reports, a block of 0xFF (never sent), a codeplug
// block, and for generation 2 a configuration naming 0x84000F05, for
// generation 1 0x04000905; generation 0 has no configuration and carries a
// script.
RadioImageSpec SampleRadioImage(uint32_t generation);

// A bootstrap block for address 0: the pointers to the version text and
// the marker with its version.
std::vector<uint8_t> SampleBootstrapBlock(const std::string& kindlepinVersion);

}  // namespace devsim
