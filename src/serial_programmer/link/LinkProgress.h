#pragma once
// What the boot link tells the session while it works: bytes done in a
// memory transfer, the link lost and back around a late resynchronisation,
// and the device gone (its DSR dropped while synchronised).

#include <cstdint>

namespace flintmark {

class LinkProgress {
 public:
  virtual ~LinkProgress() = default;
  virtual void OnBytesDone(uint32_t bytes) = 0;
  virtual void OnLinkLost() = 0;
  virtual void OnLinkBack() = 0;
  virtual void OnDeviceGone() = 0;
};

}  // namespace flintmark
