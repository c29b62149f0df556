#pragma once
// The DSP's LDR block stream: blocks of a 32-bit address, a 32-bit byte
// count, a 16-bit flags word and (unless flags bit 0) the data bytes, each
// padded to a multiple of 4 bytes; flags bit 15 marks the last block.

#include <cstdint>

#include "cfp/images/FileImage.h"

namespace QOR_CFP {

// Walks the blocks of `bytes` (at most `limit` of them): 0 with the block
// count and the bytes used up to the padded end of the last block (which
// may lie past the limit by the padding), 88 when the
// walk reaches the limit first.
int WalkLdrBlocks(const uint8_t* bytes, uint32_t limit, uint32_t* blockCount, uint32_t* used);

class LDRFileImage : public virtual FileImage {
 public:
  virtual int ParseBlocks(const uint8_t* bytes, uint32_t limit, uint32_t* used);
  int LoadFromMemory(const uint8_t* bytes, uint32_t limit);
  using FileImage::LoadFile;
  int LoadFile(const char* fileName);
  void Print(Notifier* notifier) const;
  uint32_t GetBlockCount() const { return blockCount_; }

 private:
  uint32_t blockCount_ = 0;
};

}  // namespace QOR_CFP
