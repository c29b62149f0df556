#pragma once
// What the factory set needs from a radio-modem image: whether the bytes
// are one, its version and its table of hardware ids. The radio image class
// implements it; until then the set uses NoRadioImageReader.

#include <cstdint>
#include <string>
#include <vector>

namespace QOR_CFP {

class Notifier;

class RadioImageReader {
 public:
  virtual ~RadioImageReader() = default;
  // 0 when the bytes read as a radio image, else its error.
  virtual int Read(const uint8_t* bytes, uint32_t length) = 0;
  // The version carried in the image (valid after a successful Read).
  virtual uint32_t GetVersion() const = 0;
  // Up to 10 hardware ids the image fits (valid after a successful Read).
  virtual std::vector<uint32_t> GetValueTable() const = 0;
  // The image's code digest (valid after a successful Read): 0 with the 20
  // bytes, else the reason there is none.
  virtual int GetDigest(uint8_t digest[20]) const;
  // The name the image carries (valid after a successful Read).
  virtual std::string GetName() const;
  // The image last read: its digest as 40 upper-case hexadecimal digits,
  // its radio flash image, its report. A reader without them answers 2.
  virtual int SaveDigestFile(const char* fileName);
  virtual int WriteFlashFile(const char* fileName);
  virtual void Dump(Notifier* notifier, int level);
};

// Answers "not a radio image" (2) to every read.
class NoRadioImageReader final : public RadioImageReader {
 public:
  int Read(const uint8_t* bytes, uint32_t length) override;
  uint32_t GetVersion() const override { return 0; }
  std::vector<uint32_t> GetValueTable() const override { return {}; }
};

}  // namespace QOR_CFP
