// The radio-modem module of a radio image file on the computer.

#include "cfp/vandrel/image/VandrelFileImage.h"
#include "foundation/files/PathHelpers.h"
#include "programmers/modules/RadioImageName.h"
#include "programmers/radio/VandrelModule.h"

// A file that does not load leaves the module not valid, yet with its name and path set.
VandrelModule::VandrelModule(const char* path) : VandrelModule() {
  std::string folder;
  std::string file = path ? path : "";
  SplitPath(path, &folder, &file);
  name_ = file;
  if (path && image_->LoadFile(path) == 0) {
    valid_ = true;
    version_.SetPacked(image_->GetCodeVersion(), 4);
    version_.Assign(version_.Format(4, 0).c_str(), 4);
    // Published only after a successful load, so a bad file leaves the name UpdateName picks up
    // unchanged.
    SetRadioImageName(name_);
  }
  if (path) path_ = path;
}
