#pragma once
// The factory image set's view of a radio image, read by the radio image
// class.

#include <memory>

#include "cfp/images/factory/RadioImageReader.h"
#include "cfp/vandrel/image/VandrelFileImage.h"

namespace QOR_CFP {

class VandrelRadioImageReader final : public RadioImageReader {
 public:
  static constexpr uint32_t kMaxIds = 10;

  // 0, or the radio image parse failure; a failed read leaves nothing.
  int Read(const uint8_t* bytes, uint32_t length) override;
  uint32_t GetVersion() const override;
  // At most kMaxIds; a longer table counts as empty.
  std::vector<uint32_t> GetValueTable() const override;
  // The code digest; 2 before a successful read.
  int GetDigest(uint8_t digest[20]) const override;
  // 40 upper-case hex digits of the code digest; the flat radio flash,
  // bytes in flash order.
  int SaveDigestFile(const char* fileName) override;
  int WriteFlashFile(const char* fileName) override;
  void Dump(Notifier* notifier, int level) override;
  const VandrelFileImage* GetImage() const { return image_.get(); }

 private:
  std::unique_ptr<VandrelFileImage> image_;
};

}  // namespace QOR_CFP
