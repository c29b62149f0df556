// Makes the signed test RAM loaders of the built-in library and writes them,
// gzip-compressed, as C++ source for the cfp library.
//
//   ramimage_generator <private-key.pem> <out.h> <out.cpp> [<raw-dir>]
//
// Every image follows the RAM image layout the device model reads: header
// tag, load address and metrics address; a 128-byte metrics block with an
// HWV requirement list inside it; a text body naming its row; the RSA
// signature record (PKCS#1 v1.5, SHA-1) over every byte before it; and the
// complemented CRC-32 of everything before the last word. The gzip stream
// has no file name and time 0, so two runs give the same bytes. With a
// raw-dir the uncompressed images are also written there (image<N>.bin).

#include <openssl/evp.h>
#include <sys/stat.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfp/model/ramlibrary/RamImageLibraryRows.h"

namespace {

using namespace QOR_CFP;

void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

const RamImageRowSpec* FirstRowOfImage(int image) {
  for (const auto& row : kRamImageRowSpecs)
    if (row.image == image) return &row;
  return nullptr;
}

bool Sign(EVP_PKEY* key, const std::vector<uint8_t>& message, std::vector<uint8_t>& signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1;
  size_t length = 0;
  if (ok) ok = EVP_DigestSign(ctx, nullptr, &length, message.data(), message.size()) == 1;
  if (ok) {
    signature.resize(length);
    ok = EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size()) == 1;
    signature.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  return ok;
}

bool MakeImage(EVP_PKEY* key, int image, std::vector<uint8_t>& bytes) {
  const RamImageRowSpec* row = FirstRowOfImage(image);
  if (row == nullptr) return false;
  bytes.assign(kRamImageSize, 0);
  PutWord(bytes, 4, kRamImageTag);
  PutWord(bytes, 8, row->ramBase);
  PutWord(bytes, 12, row->ramBase + kRamImageMetricsOffset);

  const size_t m = kRamImageMetricsOffset;
  PutWord(bytes, m + 0, kRamImageMetricsFormat);
  PutWord(bytes, m + 4, 128);
  PutWord(bytes, m + 8, kRamImageProtocolVersion);
  PutWord(bytes, m + 12, row->imageType);
  PutWord(bytes, m + 16, 2);  // USB
  PutWord(bytes, m + 20, row->ramEnd - row->ramBase + 1);
  PutWord(bytes, m + 24, 0);  // authentication type
  PutWord(bytes, m + 28, kRamImageCfpVersion);
  PutWord(bytes, m + 32, row->imageType == 8 ? 1u : 0u);
  PutWord(bytes, m + 36, 0);  // block map version
  PutWord(bytes, m + 40, kRamImageHwvOffset);
  PutWord(bytes, m + 44, 2);
  const uint8_t hwv[] = {0x0E, 0, 0x00, 0xFF, 0x01, 0, 0x00, 0xFF, 0xFF, 0, 0, 0};
  std::memcpy(&bytes[m + kRamImageHwvOffset], hwv, sizeof(hwv));

  char body[160];
  std::snprintf(body, sizeof(body),
                "Test RAM loader %d for hardware id 0x%08X, image type %u, RAM 0x%08X-0x%08X (test data)", image,
                row->hardwareId, row->imageType, row->ramBase, row->ramEnd);
  std::memcpy(&bytes[kRamImageBodyOffset], body, std::strlen(body));

  const size_t record = kRamImageSize - 4 - kRsaRecordLength;
  std::vector<uint8_t> signedPart(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(record));
  std::vector<uint8_t> signature;
  if (!Sign(key, signedPart, signature) || signature.size() != 128) return false;
  PutWord(bytes, record + 36, 128);
  std::memcpy(&bytes[record + 40], signature.data(), signature.size());
  PutWord(bytes, record + 168, kRsaRecordLength);
  PutWord(bytes, record + 176, kRsaRecordTag);
  uint32_t crc = static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(kRamImageSize - 4)));
  PutWord(bytes, kRamImageSize - 4, ~crc);
  return true;
}

bool Gzip(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  gz_header header{};
  header.time = 0;
  header.os = 255;  // unknown: the same bytes on every build host
  deflateSetHeader(&stream, &header);
  output.resize(deflateBound(&stream, static_cast<uLong>(input.size())) + 64);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  int result = deflate(&stream, Z_FINISH);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

// Leaves an output with the same bytes untouched so the build does not
// compile it again. Only a regular file of the same size is read, and no
// more than the new text.
bool WriteIfChanged(const std::string& path, const std::string& text) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == text.size()) {
    std::ifstream in(path, std::ios::binary);
    std::string existing(text.size(), '\0');
    if (in.read(existing.data(), static_cast<std::streamsize>(existing.size())) && existing == text) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <private-key.pem> <out.h> <out.cpp> [<raw-dir>]\n", argv[0]);
    return 2;
  }
  FILE* keyFile = std::fopen(argv[1], "r");
  if (keyFile == nullptr) {
    std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
    return 1;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
  std::fclose(keyFile);
  if (key == nullptr) {
    std::fprintf(stderr, "%s: %s holds no private key\n", argv[0], argv[1]);
    return 1;
  }

  std::ostringstream header;
  std::ostringstream source;
  header << "#pragma once\n// Generated by ramimage_generator: the gzip-compressed test RAM loaders.\n"
            "#include <cstdint>\n\nnamespace QOR_CFP {\n\n";
  source << "// Generated by ramimage_generator.\n#include \"cfp/RamImageLibraryImages.h\"\n\n"
            "namespace QOR_CFP {\n";
  bool ok = true;
  for (int image = 0; image < kRamImageCount && ok; ++image) {
    std::vector<uint8_t> raw;
    std::vector<uint8_t> packed;
    ok = MakeImage(key, image, raw) && Gzip(raw, packed);
    if (!ok) break;
    if (argc == 5) {
      std::ofstream rawOut(std::string(argv[4]) + "/image" + std::to_string(image) + ".bin", std::ios::binary);
      rawOut.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
      ok = static_cast<bool>(rawOut);
    }
    // The stored form: the compressed bytes, then their length as a word.
    const auto length = static_cast<uint32_t>(packed.size());
    for (int i = 0; i < 4; ++i) packed.push_back(static_cast<uint8_t>(length >> (8 * i)));
    header << "inline constexpr uint32_t kRamImageLength" << image << " = " << length << "u;\n"
           << "extern const uint8_t kRamImage" << image << "[" << packed.size() << "];\n";
    source << "\nalignas(4) const uint8_t kRamImage" << image << "[" << packed.size() << "] = {";
    for (size_t i = 0; i < packed.size(); ++i) source << (i % 16 == 0 ? "\n    " : " ") << unsigned(packed[i]) << ",";
    source << "\n};\n";
  }
  EVP_PKEY_free(key);
  if (!ok) {
    std::fprintf(stderr, "%s: making the images failed\n", argv[0]);
    return 1;
  }
  // By image index, for the library table.
  header << "\ninline constexpr const uint8_t* kRamImages[] = {";
  for (int image = 0; image < kRamImageCount; ++image) header << (image ? ", " : "") << "kRamImage" << image;
  header << "};\ninline constexpr uint32_t kRamImageLengths[] = {";
  for (int image = 0; image < kRamImageCount; ++image) header << (image ? ", " : "") << "kRamImageLength" << image;
  header << "};\n\n}  // namespace QOR_CFP\n";
  source << "\n}  // namespace QOR_CFP\n";
  if (!WriteIfChanged(argv[2], header.str()) || !WriteIfChanged(argv[3], source.str())) {
    std::fprintf(stderr, "%s: cannot write the output\n", argv[0]);
    return 1;
  }
  return 0;
}
