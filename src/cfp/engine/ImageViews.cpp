/*
 * Takes a snapshot of an image for a flash transfer: regions are copied, but the data is only
 * pointed to, so the image must outlive the view.
 */
#include "cfp/engine/ImageViews.h"

namespace QOR_CFP {

FlashImageView MakeFlashImageView(const FileImage& image) {
  FlashImageView view;
  view.data = image.GetData();
  view.length = image.GetDataLength();
  view.blockAddressed = image.IsBlockAddressed();
  view.regions.reserve(image.GetRegionCount());
  for (uint32_t i = 0; i < image.GetRegionCount(); ++i) {
    MemoryRegion region;
    if (image.GetRegion(i, region) == 0) view.regions.push_back(region);
  }
  return view;
}

}  // namespace QOR_CFP
