/*
 * Sets up the radio module with an empty image, takes over the shared image name and stores a
 * device-side version.
 */
#include "programmers/radio/VandrelModule.h"

#include "cfp/vandrel/image/VandrelFileImage.h"
#include "programmers/modules/RadioImageName.h"

VandrelModule::VandrelModule() : image_(std::make_unique<QOR_CFP::VandrelFileImage>()) {}

// Defaulted here because unique_ptr needs the complete image type to delete it.
VandrelModule::~VandrelModule() = default;

void VandrelModule::UpdateName() { name_ = GetRadioImageName(); }

void VandrelModule::SetDeviceVersion(uint32_t packed) {
  valid_ = true;
  onDevice_ = true;
  version_.SetPacked(packed, 4);
}
