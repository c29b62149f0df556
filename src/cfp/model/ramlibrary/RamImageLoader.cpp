/*
 * Holds the process-wide loader factory in an atomic, so it can be set and fetched from different
 * threads; it is null until set.
 */
#include "cfp/model/ramlibrary/RamImageLoader.h"

#include <atomic>

namespace QOR_CFP {

namespace {
std::atomic<RamImageLoaderFactory> defaultFactory{nullptr};
}

void SetDefaultRamImageLoaderFactory(RamImageLoaderFactory factory) { defaultFactory.store(factory); }

RamImageLoaderFactory GetDefaultRamImageLoaderFactory() { return defaultFactory.load(); }

}  // namespace QOR_CFP
