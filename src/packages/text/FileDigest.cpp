/*
 * Computes a file's SHA-512 in 4096-byte pieces, so memory use does not grow with the file. Each
 * successful engine start is paired with an Uninitialize on every way out.
 */
#include "packages/text/FileDigest.h"

#include <cstdio>
#include <cstring>

#include "cfp/crypto/engine/Tovrix.h"

bool computeFileSHA512(const char* path, uint8_t* digest) {
  std::memset(digest, 0, 64);
  if (!path || !*path || !TOVRIX::Initialize()) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    TOVRIX::Uninitialize();
    return false;
  }
  alignas(8) uint8_t context[TOVRIX::kHashContextSize];
  bool ok = false;
  if (TOVRIX::SHA512_Reset(context) == 0) {
    uint8_t buffer[4096];
    bool updated = true;
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      if (TOVRIX::SHA512_Update(context, buffer, static_cast<uint32_t>(read)) != 0) {
        updated = false;
        break;
      }
    }
    // A read of 0 bytes can mean an error as well as the end, so both are checked before the
    // digest counts.
    if (updated && !std::ferror(file) && std::feof(file)) ok = TOVRIX::SHA512_Digest(context, digest, 1) == 0;
    if (!ok) std::memset(digest, 0, 64);
  }
  std::fclose(file);
  TOVRIX::Uninitialize();
  return ok;
}
