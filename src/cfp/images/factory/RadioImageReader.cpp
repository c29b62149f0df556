#include "cfp/images/factory/RadioImageReader.h"

namespace QOR_CFP {

int NoRadioImageReader::Read(const uint8_t*, uint32_t) { return 2; }

}  // namespace QOR_CFP
