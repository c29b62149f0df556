#pragma once
// Generated device images for the image-class tests: OS, RAM, application
// and bootrom images laid out as the device model reads their metrics,
// ending in any of the three signature records (signed with the test keys
// through OpenSSL, or left 0xFF) and the CRC-32 word.

#include <cstdint>
#include <string>
#include <vector>

#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/support/ByteBuilders.h"

namespace cfp_test {

// The test public keys (RSA-1024 e=3 and the two P-521 points) as a key set.
QOR_CFP::ImageKeySet TestKeySet();
// The provisioning-file text of the test keys under a set name.
std::string TestKeyFileText(const std::string& set = "default");

struct Trailer {
  bool rsa = true;
  bool ec256 = false;
  bool ec512 = false;
  bool signRsa = true;
  bool signEc256 = true;
  bool signEc512 = true;
  // Word 32 of each record.
  uint32_t recordWord = 0x00010002;

  static Trailer AllThree() { return Trailer{true, true, true}; }
  static Trailer Unsigned() { return Trailer{true, false, false, false}; }
};

// Body + records + zlib CRC-32 of everything before the last word.
Bytes AddTrailer(const Bytes& body, const Trailer& trailer);
// Length of the trailer AddTrailer appends.
size_t TrailerSize(const Trailer& trailer);
// The standard CRC-32 of the image stored in its last word again.
void FixCrc(Bytes& image);

struct OsImageSpec {
  uint32_t version = 0x30011;
  uint32_t hardwareId = 0x00000505;
  uint32_t start = 0x01010000;
  uint32_t size = 8192;  // whole image, trailer included
  bool kernel = true;
  bool svNumber = true;
  // Application at start + appOffset (0: none); appAddressBias is added to
  // the address the metrics give.
  uint32_t appOffset = 0x800;
  uint32_t appAddressBias = 0;
  bool ldr = true;
  int32_t ldrTotalDelta = 0;  // added to the LDR list's stated total length
  int codeSignatures = 3;     // -1: no table
  uint32_t companionVersion = 0xFFFFFFFF;  // metrics 0x30004 and newer
  uint32_t radioCode = 0;                  // metrics 0x30009 and newer
  Trailer trailer = Trailer::AllThree();
};
Bytes MakeOsImage(const OsImageSpec& spec);

struct RamImageSpec {
  uint32_t format = 0x10008;
  uint32_t type = 8;
  uint32_t transport = 2;
  uint32_t flags = 1;
  uint32_t loadAddress = 0x40000000;
  uint32_t size = 2048;
  Trailer trailer;
};
Bytes MakeRamImage(const RamImageSpec& spec);

// An application image of `size` bytes linked at `start`.
Bytes MakeAppImage(uint32_t start, uint32_t size);

// A bootrom image whose header (tag, start, metrics address) sits at 32
// and whose metrics block sits at 0x100.
Bytes MakeBootromImage(const Record& metrics);

// A DSP OS image linked at `start` (kDspOsStart unless set): header, metrics
// at start + 0x200, kernel metrics at start + kernelOffset, RSA trailer.
inline constexpr uint32_t kDspOsStart = 0x01800000;
inline constexpr uint32_t kDspOsSize = 0x200;
struct DspOsImageSpec {
  uint32_t metricsVersion = 0x10005;
  uint32_t overflowStart = 0x01900000;
  uint32_t overflowEnd = 0x01900100;
  uint32_t bodySize = 1000;
  uint32_t kernelOffset = 560;
  uint32_t hardwareId = 0x94000903;
  uint32_t start = kDspOsStart;
};
Bytes MakeDspOsImage(const DspOsImageSpec& spec);

}  // namespace cfp_test
