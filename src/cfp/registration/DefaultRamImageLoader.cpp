// Makes the image classes the RAM-image loader of every hardware specifics
// that is given none. Linked as an object into every program that uses the
// cfp library (a registration in the archive alone would be dropped).

#include "cfp/images/os/ImageRamImageLoader.h"

namespace {

const bool registered = [] {
  if (QOR_CFP::GetDefaultRamImageLoaderFactory() == nullptr)
    QOR_CFP::SetDefaultRamImageLoaderFactory(&QOR_CFP::ImageRamImageLoader::Create);
  return true;
}();

}  // namespace
