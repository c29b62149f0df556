/*
 * Builds and recognises the trailer that marks an empty sector, and splits version words for
 * messages.
 */
#include "serial_programmer/chain/FreeSectorMarker.h"

#include <cstring>

#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/registry/AddressMapping.h"

namespace flintmark {

void MakeFreeSectorMarker(uint32_t trailerAddress, uint8_t out[kTrailerSize]) {
  std::memset(out, 0, kTrailerSize);
  StoreWord(out + trailer::kNextLink, kNoAddress);
  StoreWord(out + trailer::kBase, kFreeSectorBase);
  StoreWord(out + trailer::kSelf, trailerAddress);
}

bool IsFreeSectorMarker(const uint8_t trailer[kTrailerSize]) {
  // Only the base word decides; the link and self address are not checked, so callers compare the
  // self address themselves.
  return LoadWord(trailer + trailer::kBase) == kFreeSectorBase;
}

void AddVersionParts(FlintmarkMessage& message, uint32_t high, uint32_t low) {
  message.AddNumber(high >> 16);
  message.AddNumber(high & 0xFFFF);
  message.AddNumber(low >> 16);
  message.AddNumber(low & 0xFFFF);
}

}  // namespace flintmark
