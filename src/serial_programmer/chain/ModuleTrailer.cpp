/*
 * Builds the marker for an empty sector: the base word identifies it, and words not set stay zero.
 */
#include "serial_programmer/chain/ModuleTrailer.h"

namespace flintmark {

ModuleTrailer FreeSectorMarker(uint32_t trailerAddress) {
  ModuleTrailer marker;
  marker.SetWord(trailer_offsets::kNext, kNoAddress);
  marker.SetWord(trailer_offsets::kBase, kFreeSectorBase);
  marker.SetWord(trailer_offsets::kSelf, trailerAddress);
  return marker;
}

}  // namespace flintmark
