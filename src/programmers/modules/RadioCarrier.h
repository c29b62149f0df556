#pragma once
// What the radio-modem programmer asks of the package's ARM OS module
// (type 3): whether its image set carries the radio image, so that the ARM
// load writes the radio too, and the radio version its OS metrics name.

#include <cstdint>

class RadioCarrier {
 public:
  virtual bool CarriesVandrelImage() const = 0;
  // The OS metrics' companion version, packed a.b.c.d (one byte per part).
  virtual uint32_t GetRadioCompanionVersion() const = 0;

 protected:
  ~RadioCarrier() = default;
};
