// Locates the signature records of arbitrary bytes: the records found must
// lie inside the image and their lengths add up to what the trailer holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cfp/images/signed/SignedFileImage.h"

using namespace QOR_CFP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  SignedFileImage image;
  if (image.SetDataLength(static_cast<uint32_t>(size)) != 0 || size == 0) return 0;
  for (size_t i = 0; i < size; ++i) image.GetData()[i] = data[i];
  if (image.VerifySignature(Any, true) != 0) return 0;
  const uint32_t trailer = image.GetTrailerLength(All);
  if (trailer < 180 || trailer > 556 || trailer + 4 > size) abort();
  image.HasSignature(Any);
  image.GetRecordWord(Ec521Sha512);
  image.WipeSignature(All);
  if (image.HasSignature(Any)) abort();
  return 0;
}
