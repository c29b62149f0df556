// A 64 MiB factory image set (a 16 MiB OS and a 48 MiB file-system dump,
// half of it erased flash) written into memory and read back, compressed
// and plain, beside zlib's compress and uncompress of the same container
// bytes.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/support/ImageGenerator.h"

namespace {

using namespace QOR_CFP;

constexpr uint32_t kOSSize = 16u << 20;
constexpr uint32_t kFSSize = 48u << 20;

// Bytes that compress like code: short repeats inside a slowly varying
// stream rather than one repeated byte.
void FillLikeCode(uint8_t* data, size_t length, uint32_t seed) {
  uint32_t x = seed;
  for (size_t i = 0; i < length; ++i) {
    if ((i & 7) == 0) x = x * 1103515245u + 12345u;
    data[i] = static_cast<uint8_t>((x >> 16) & 0x3F) ^ static_cast<uint8_t>(i >> 9);
  }
}

std::unique_ptr<PlantFileImage> MakeSet() {
  auto set = std::make_unique<PlantFileImage>();
  cfp_test::OsImageSpec spec;
  spec.size = kOSSize;
  spec.trailer = cfp_test::Trailer::Unsigned();
  cfp_test::Bytes osBytes = cfp_test::MakeOsImage(spec);
  // Everything after the metrics and the linked application is payload.
  FillLikeCode(osBytes.data() + 0x1000, osBytes.size() - 0x1000 - cfp_test::TrailerSize(spec.trailer), 1);
  cfp_test::FixCrc(osBytes);
  OSFileImage os;
  if (os.LoadFromMemory(osBytes.data(), kOSSize) != 0 || set->SetOSImage(&os) != 0) return nullptr;

  std::vector<uint8_t> sectors(kFSSize, 0xFF);
  FillLikeCode(sectors.data(), kFSSize / 2, 2);
  FileSystemImage fs;
  if (fs.LoadDumpFromMemory(sectors.data(), kFSSize, true) != 0 || set->SetFSImage(&fs) != 0) return nullptr;
  return set;
}

PlantFileImage& Set() {
  static const std::unique_ptr<PlantFileImage> set = MakeSet();
  return *set;
}

std::vector<uint8_t> Container(bool compress) {
  FileImage out;
  if (Set().WriteContainer(out, compress) != 0) return {};
  return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetDataLength());
}

const std::vector<uint8_t>& Plain() {
  static const std::vector<uint8_t> bytes = Container(false);
  return bytes;
}

const std::vector<uint8_t>& Packed() {
  static const std::vector<uint8_t> bytes = Container(true);
  return bytes;
}

void BM_PlantWriteCompressed(benchmark::State& state) {
  PlantFileImage& set = Set();
  for (auto _ : state) {
    FileImage out;
    if (set.WriteContainer(out, true) != 0) state.SkipWithError("write");
    benchmark::DoNotOptimize(out.GetData());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Plain().size()));
}
BENCHMARK(BM_PlantWriteCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();

// Yardstick: zlib's compress of the container from byte 8 into a buffer of
// its bound.
void BM_ZlibCompress(benchmark::State& state) {
  const std::vector<uint8_t>& plain = Plain();
  const uLong length = static_cast<uLong>(plain.size() - 8);
  for (auto _ : state) {
    uLongf packedLength = compressBound(length);
    std::unique_ptr<uint8_t[]> packed(new uint8_t[packedLength]);
    if (compress(packed.get(), &packedLength, plain.data() + 8, length) != Z_OK) state.SkipWithError("compress");
    benchmark::DoNotOptimize(packed.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlantReadCompressed(benchmark::State& state) {
  const std::vector<uint8_t>& packed = Packed();
  for (auto _ : state) {
    PlantFileImage set;
    if (set.LoadFromMemory(packed.data(), static_cast<uint32_t>(packed.size())) != 0) state.SkipWithError("read");
    benchmark::DoNotOptimize(set.GetOSImage().GetData());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Plain().size()));
}
BENCHMARK(BM_PlantReadCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();

// Yardstick: zlib's uncompress of the same stream into a buffer of the
// container's size.
void BM_ZlibUncompress(benchmark::State& state) {
  const std::vector<uint8_t>& packed = Packed();
  const size_t size = Plain().size();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> plain(new uint8_t[size]);
    uLongf produced = static_cast<uLongf>(size - 8);
    if (uncompress(plain.get() + 8, &produced, packed.data() + 28, static_cast<uLong>(packed.size() - 28)) != Z_OK)
      state.SkipWithError("uncompress");
    benchmark::DoNotOptimize(plain.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain forms, reported without a yardstick of their own.
void BM_PlantWritePlain(benchmark::State& state) {
  PlantFileImage& set = Set();
  for (auto _ : state) {
    FileImage out;
    if (set.WriteContainer(out, false) != 0) state.SkipWithError("write");
    benchmark::DoNotOptimize(out.GetData());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Plain().size()));
}
BENCHMARK(BM_PlantWritePlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlantReadPlain(benchmark::State& state) {
  const std::vector<uint8_t>& plain = Plain();
  for (auto _ : state) {
    PlantFileImage set;
    if (set.LoadFromMemory(plain.data(), static_cast<uint32_t>(plain.size())) != 0) state.SkipWithError("read");
    benchmark::DoNotOptimize(set.GetOSImage().GetData());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}
BENCHMARK(BM_PlantReadPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
