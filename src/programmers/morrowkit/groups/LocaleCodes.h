#pragma once
// Windows language ids as the four-letter locale codes of module-group
// records: ISO 639 language letters, then ISO 3166 country letters for a
// sub-language id, packed most significant byte first; 0 (the default
// language) for an id the table does not hold.

#include <cstdint>

namespace morrowkit {

uint32_t LocaleCode(uint32_t language);

}  // namespace morrowkit
