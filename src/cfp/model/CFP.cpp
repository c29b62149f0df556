/*
 * Supplies the engine interface's out-of-line destructor and its version number.
 */
#include "cfp/model/CFP.h"

namespace QOR_CFP {

CFP::~CFP() = default;

uint32_t GetCFPVersion() { return kCFPVersion; }

}  // namespace QOR_CFP
