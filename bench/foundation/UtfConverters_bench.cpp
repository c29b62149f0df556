// The UTF-8/UTF-16 range converters against glibc iconv on the same 1 MB
// inputs: ASCII, Latin-1 letters (two-byte sequences) and CJK (three-byte).

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "foundation/encoding/UtfConverters.h"

namespace {

// Measures strict UTF-8/UTF-16 conversion in both directions, by the library and by iconv, over
// the same generated texts. MakeWide repeats a short phrase as UTF-16, and MakeUtf8 turns that
// into UTF-8 with the library's own converter, so the UTF-8 benchmarks of both sides depend on it.
// The benchmark argument is an Input value that picks the phrase. Inputs and output buffers are
// prepared before the timed loops.
constexpr size_t kInputBytes = 1 << 20;

enum Input { kAscii, kLatin1, kCjk };

std::u16string MakeWide(Input input) {
  const std::u16string unit = input == kAscii    ? u"The quick brown fox. "
                              : input == kLatin1 ? u"\u00E9\u00E8\u00E0\u00FC\u00F6\u00E7 "
                                                 : u"\u65E5\u672C\u8A9E\u6587\u5B57";
  // An estimate for the loop below, exact for ASCII and CJK. The Latin-1 phrase has a one-byte
  // space, so its 74,899 repeats give 973,687 UTF-8 bytes, a little under 1 MiB.
  const size_t bytesPerUnit = input == kAscii ? 1 : input == kLatin1 ? 2 : 3;
  std::u16string text;
  while (text.size() * bytesPerUnit < kInputBytes) {
    text += unit;
  }
  return text;
}

std::string MakeUtf8(const std::u16string& wide) {
  // Three bytes per UTF-16 unit is the worst case: a surrogate pair needs four bytes but uses two
  // units.
  std::string bytes(wide.size() * 3, '\0');
  const WCHAR* source = wide.data();
  auto* target = reinterpret_cast<uint8_t*>(bytes.data());
  Utf16ToUtf8(source, source + wide.size(), target, target + bytes.size(),
              kStrictConversion);
  // The converter has moved target to the end of its output, so the distance from the start is the
  // real length.
  bytes.resize(size_t(target - reinterpret_cast<uint8_t*>(bytes.data())));
  return bytes;
}

void OursUtf8ToUtf16(benchmark::State& state) {
  const std::string utf8 = MakeUtf8(MakeWide(Input(state.range(0))));
  std::vector<WCHAR> out(utf8.size());
  for (auto _ : state) {
    const auto* source = reinterpret_cast<const uint8_t*>(utf8.data());
    // Set again in every pass, because the converter advances target and would otherwise start at
    // the end of the last output.
    WCHAR* target = out.data();
    benchmark::DoNotOptimize(Utf8ToUtf16(source, source + utf8.size(), target,
                                         out.data() + out.size(), kStrictConversion));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8.size()));
}

void OursUtf16ToUtf8(benchmark::State& state) {
  const std::u16string wide = MakeWide(Input(state.range(0)));
  std::vector<uint8_t> out(wide.size() * 3);
  for (auto _ : state) {
    const WCHAR* source = wide.data();
    uint8_t* target = out.data();
    benchmark::DoNotOptimize(Utf16ToUtf8(source, source + wide.size(), target,
                                         out.data() + out.size(), kStrictConversion));
    benchmark::ClobberMemory();
  }
  // Counts UTF-16 input bytes, two per unit, so ASCII reports about 2 MiB per pass. Compare it
  // with IconvUtf16ToUtf8, which counts the same way.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wide.size() * 2));
}

void RunIconv(benchmark::State& state, const char* to, const char* from,
              const char* input, size_t inputSize, size_t outputSize) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  std::vector<char> out(outputSize);
  for (auto _ : state) {
    // A call with null buffers returns the descriptor to its initial state, so each pass starts
    // alike.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input);
    size_t inLeft = inputSize;
    char* target = out.data();
    size_t outLeft = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &target, &outLeft));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(inputSize));
}

void IconvUtf8ToUtf16(benchmark::State& state) {
  const std::string utf8 = MakeUtf8(MakeWide(Input(state.range(0))));
  // Naming the byte order keeps iconv from writing a byte order mark. An ASCII byte becomes two
  // output bytes, the largest growth, hence the doubled size.
  RunIconv(state, "UTF-16LE", "UTF-8", utf8.data(), utf8.size(), utf8.size() * 2);
}

void IconvUtf16ToUtf8(benchmark::State& state) {
  const std::u16string wide = MakeWide(Input(state.range(0)));
  RunIconv(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(wide.data()),
           wide.size() * 2, wide.size() * 3);
}

void Inputs(benchmark::internal::Benchmark* b) {
  b->ArgName("input")->Arg(kAscii)->Arg(kLatin1)->Arg(kCjk);
}

BENCHMARK(OursUtf8ToUtf16)->Apply(Inputs);
BENCHMARK(IconvUtf8ToUtf16)->Apply(Inputs);
BENCHMARK(OursUtf16ToUtf8)->Apply(Inputs);
BENCHMARK(IconvUtf16ToUtf8)->Apply(Inputs);

}  // namespace
