/*
 * Keeps the process-wide default radio factory in an atomic, so threads may set and read it; it is
 * null until set.
 */
#include "cfp/engine/RadioModemLink.h"

#include <atomic>

namespace QOR_CFP {

namespace {
std::atomic<RadioModemFactory> defaultFactory{nullptr};
}

void SetDefaultRadioModemFactory(RadioModemFactory factory) { defaultFactory.store(factory); }
RadioModemFactory GetDefaultRadioModemFactory() { return defaultFactory.load(); }

}  // namespace QOR_CFP
