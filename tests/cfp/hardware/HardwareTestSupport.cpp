/*
 * Builds and reads back the small images that the hardware tests feed to the library. MakeRamImage
 * and MakeOSImage write little-endian words at fixed offsets, Pack compresses the result, and
 * HeaderRamImageLoader looks for the same words in the unpacked bytes, so the offsets of writer
 * and reader have to change together.
 */
#include "HardwareTestSupport.h"

#include <zlib.h>

#include <cstring>

namespace cfp_test {

namespace {
// The top byte is widened first, since 0xD7 shifted by 24 does not fit a signed int.
uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

int HeaderRamImageLoader::LoadRamImage(const uint8_t* data, uint32_t length) {
  // Cleared before any check, so a failed load cannot leave the metrics of an earlier image
  // behind.
  metrics_.Reset();
  if (data == nullptr) return 2;
  if (length < 560 || Word(data + 4) != 0xD7D32D1Fu) return 16;
  loadAddress_ = Word(data + 8);
  // For a made image 0x08000040 - 0x08000000 gives 64. A metrics address below the load address
  // wraps to a large offset, which the next check refuses.
  const uint32_t offset = Word(data + 12) - loadAddress_;
  if (offset > length) return 16;
  return metrics_.SetMetrics(data + offset, 128, length - offset);
}

int HeaderRamImageLoader::LoadOSImage(const uint8_t* data, uint32_t length, uint32_t* osStart) {
  if (data == nullptr) return 2;
  if (length < 10 || std::memcmp(data, "TESTOS", 6) != 0) return 16;
  *osStart = Word(data + 6);
  return 0;
}

std::unique_ptr<QOR_CFP::RamImageLoader> MakeHeaderLoader() { return std::make_unique<HeaderRamImageLoader>(); }

std::vector<uint8_t> MakeRamImage(const RamImageSpec& spec) {
  std::vector<uint8_t> image(1024, 0);
  Put(image, 4, 0xD7D32D1Fu);
  Put(image, 8, spec.loadAddress);
  Put(image, 12, spec.loadAddress + 64);
  Put(image, 64, spec.format);
  // Matches the 128 that LoadRamImage passes to SetMetrics.
  Put(image, 68, 128);
  Put(image, 72, spec.protocol);
  Put(image, 76, spec.type);
  Put(image, 80, 2);
  Put(image, 84, spec.ramSize);
  Put(image, 88, spec.authType);
  Put(image, 92, 0x03090077);
  Put(image, 96, spec.flags);
  return image;
}

std::vector<uint8_t> MakeOSImage(uint32_t start) {
  std::vector<uint8_t> image(64, 0);
  std::memcpy(image.data(), "TESTOS", 6);
  Put(image, 6, start);
  return image;
}

std::vector<uint8_t> Gzip(const std::vector<uint8_t>& data) {
  z_stream stream{};
  // 31 is the largest window, 15, plus 16 for a gzip wrapper.
  deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  // Room for the whole stream, since deflate is called once with Z_FINISH.
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::vector<uint8_t> Gunzip(const uint8_t* data, size_t length) {
  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return {};
  // A stream that unpacks to more than 1 MiB does not reach Z_STREAM_END and comes back empty.
  std::vector<uint8_t> out(1 << 20);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::vector<uint8_t>{};
}

PackedImage Pack(const std::vector<uint8_t>& data) {
  PackedImage packed{Gzip(data), 0};
  // Taken before the length word is appended, so bytes ends up 4 longer than length.
  packed.length = static_cast<uint32_t>(packed.bytes.size());
  for (int i = 0; i < 4; ++i) packed.bytes.push_back(static_cast<uint8_t>(packed.length >> (8 * i)));
  return packed;
}

}  // namespace cfp_test
