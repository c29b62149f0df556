// Packing a 1 GB tree into a cabinet and extracting it again, each beside
// zlib doing the same compression or decompression work on the same bytes.
// The tree (400 MB of text-like data, 500 MB of random data, 10,000 files
// of 1-16 KiB) is made once in a temporary folder; LOADER_CABINET_BENCH_MB
// scales it down for a quick run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backup/storage/InternalSdBackupImpl.h"
#include "backup/storage/StorageEnvironment.h"

namespace fs = std::filesystem;

namespace {

// The size of one read in the deflate yardstick and the upper limit of one write in the inflate
// yardstick.
constexpr size_t kPiece = 64 * 1024;
// Raised by the free-space hook that Bench installs and reported per file by BM_ExtractCab. Being
// atomic, it counts correctly whichever thread calls the hook.
std::atomic<uint64_t> freeSpaceQueries{0};

// Answers each question at once, with passwords refused and overwriting allowed, so that packing
// and extracting run through without a user.
class CountingNotify : public internal_sd_backup_notify {
 public:
  bool password_required(const WCHAR*, uint32_t, uint32_t, uint32_t, WCHAR*) override { return false; }
  bool on_progress(int, bool, storage_progress_record) override {
    ++calls;
    return true;
  }
  void on_log(const WCHAR*) override { ++logs; }
  bool on_confirm_overwrite(const overwrite_record*) override { return true; }
  void on_media_card_error(const WCHAR*) override {}
  int on_confirm_mass_storage() override { return 7; }
  int on_file_error(bool, const WCHAR*, uint32_t) override { return 3; }
  uint64_t calls = 0;
  uint64_t logs = 0;
};

// Widens byte by byte, which is right for the ASCII paths made here but would split a multi-byte
// character. The cast to unsigned char stops sign extension: 0xE9 becomes 0x00E9 and not 0xFFE9.
std::u16string Wide(const fs::path& path) {
  std::u16string out;
  for (char c : path.string()) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

// Creates missing parent folders first. The stream is a temporary, so the file is flushed and
// closed by the end of the statement.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The source tree, the cabinet made from it and the list of its files, shared by the four
// benchmarks. The cabinet does not exist until Pack has run once.
struct Bench {
  fs::path root;
  fs::path tree;
  fs::path cabinet;
  std::vector<fs::path> files;
  uint64_t treeBytes = 0;
  uint64_t streamBytes = 0;  // compressed size of the single streams

  Bench() {
    const char* scale = std::getenv("LOADER_CABINET_BENCH_MB");
    const uint64_t mb = scale ? std::strtoull(scale, nullptr, 10) : 1024;
    // The division comes before the multiplication, so sizes are whole millions of bytes. The
    // default 1024 gives 400,000,000 bytes of text; 100 gives 39 million of text, 48 million of
    // random data and 976 small files.
    const uint64_t textBytes = mb * 400 / 1024 * 1000000;
    const uint64_t randomBytes = mb * 500 / 1024 * 1000000;
    const int smallFiles = static_cast<int>(mb * 10000 / 1024);

    char pattern[] = "/tmp/cabinet-benchXXXXXX";
    root = mkdtemp(pattern);
    tree = root / "tree";
    cabinet = root / "tree.cab";
    // A LOADER_HOME set by the user is respected; otherwise it points into the temporary folder,
    // so that it disappears with the tree.
    if (!std::getenv("LOADER_HOME")) setenv("LOADER_HOME", (root / "home").c_str(), 1);
    fs::create_directories(root / "home" / "tmp");

    // The fixed seed makes the tree the same in each run with the same scale, so sizes and times
    // can be compared between runs.
    std::mt19937_64 random(49);
    const char* words[] = {"device ", "store ", "picture ", "backup ", "the ", "of ", "and ", "0x2A3B ",
                           "folder\n", "cabinet ", "restore ", "memory ", "12:04 ", "photo.jpg\n"};
    const uint64_t tenMb = 10'000'000;
    for (uint64_t done = 0, i = 0; done < textBytes; ++i) {
      std::string text;
      // Files are 10 MB each, with a shorter last one where the total asks for it: 400 MB of text
      // make 40 files.
      const uint64_t size = std::min(tenMb, textBytes - done);
      while (text.size() < size) text += words[random() % std::size(words)];
      // The word loop stops at or just past the wanted size, so the text is cut to the exact
      // length, possibly in the middle of a word.
      text.resize(size);
      files.push_back(tree / "text" / ("t" + std::to_string(i) + ".txt"));
      WriteFile(files.back(), text);
      done += size;
    }
    for (uint64_t done = 0, i = 0; done < randomBytes; ++i) {
      const uint64_t size = std::min(tenMb, randomBytes - done);
      std::string bytes(size, '\0');
      // Fills eight bytes per random number. The sizes are multiples of a million and so divisible
      // by 8, which leaves no unfilled tail.
      for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
        const uint64_t v = random();
        std::memcpy(&bytes[k], &v, 8);
      }
      files.push_back(tree / "random" / ("r" + std::to_string(i) + ".bin"));
      WriteFile(files.back(), bytes);
      done += size;
    }
    for (int i = 0; i < smallFiles; ++i) {
      // The remainder lies between 0 and 15,360, so sizes run from 1,024 to 16,384 bytes, both
      // included.
      std::string bytes(1024 + random() % (15 * 1024 + 1), '\0');
      for (char& c : bytes) c = words[random() % std::size(words)][0];
      // 500 files to a folder, so 10,000 small files spread over 20 folders.
      files.push_back(tree / "small" / std::to_string(i / 500) / ("s" + std::to_string(i)));
      WriteFile(files.back(), bytes);
    }
    // Summed from the files on disk. All four benchmarks rate their throughput by this
    // uncompressed size, whatever the compressed size is.
    for (const fs::path& f : files) treeBytes += fs::file_size(f);

    backup_storage::StorageEnvironment env;
    // Counts the query and passes it on to the real function with its result unchanged, so the
    // code under test behaves as it would without the hook.
    env.freeSpace = [](const std::string& folder, uint64_t* freeBytes, int* error) {
      ++freeSpaceQueries;
      return backup_storage::QueryFreeSpace(folder, freeBytes, error);
    };
    backup_storage::SetStorageEnvironment(&env);
  }
  ~Bench() {
    // Takes the counting hook out again before the folder is removed.
    backup_storage::SetStorageEnvironment(nullptr);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Bench& Data() {
  static Bench bench;
  return bench;
}

// Packs the whole tree into the one cabinet path. BM_CreateCab times it, while the extracting
// benchmarks call it untimed when a filter has left the cabinet unmade.
void Pack(benchmark::State& state, Bench& b) {
  CountingNotify notify;
  auto* service = new internal_sd_backup_impl(&notify);
  if (service->create_cab(Wide(b.tree), Wide(b.cabinet)) != 0) state.SkipWithError("create_cab failed");
  // The service is reference counted and is given up here, while the notify on the stack that it
  // points to is still alive.
  service->Release();
}

void BM_CreateCab(benchmark::State& state) {
  Bench& b = Data();
  for (auto _ : state) Pack(state, b);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.treeBytes));
  state.counters["cabinet_MB"] = static_cast<double>(fs::file_size(b.cabinet)) / 1e6;
}

void BM_ZlibDeflateFiles(benchmark::State& state) {
  Bench& b = Data();
  std::vector<unsigned char> in(kPiece);
  // Room for the worst result of one 64 KiB piece plus a margin, so one deflate call per piece is
  // normally enough; the loop below copes if it is not.
  std::vector<unsigned char> out(deflateBound(nullptr, kPiece) + 64);
  uint64_t compressed = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the reported size is that of one pass over the tree and not of
    // all of them.
    compressed = 0;
    for (const fs::path& f : b.files) {
      z_stream z{};
      // A negative window size selects a raw deflate stream without zlib header or checksum. Each
      // file gets a stream of its own, so no match reaches back into the file before.
      deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
      for (;;) {
        const ssize_t got = read(fd, in.data(), in.size());
        z.next_in = in.data();
        z.avail_in = got > 0 ? static_cast<uInt>(got) : 0;
        // A read of zero bytes marks the end of the file and turns the call into the finishing
        // one. An empty file goes straight there and yields a short, empty stream.
        const int flush = got > 0 ? Z_NO_FLUSH : Z_FINISH;
        int rc;
        // Repeats while the output buffer comes back full, since more may be waiting inside zlib,
        // and in the finishing call until zlib reports the end of the stream.
        do {
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
          rc = deflate(&z, flush);
          compressed += out.size() - z.avail_out;
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (got <= 0) break;
      }
      close(fd);
      deflateEnd(&z);
    }
    benchmark::DoNotOptimize(compressed);
  }
  b.streamBytes = compressed;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.treeBytes));
  state.counters["streams_MB"] = static_cast<double>(compressed) / 1e6;
}

void BM_ExtractCab(benchmark::State& state) {
  Bench& b = Data();
  // Lets the benchmark run alone under a filter. It has to come before the counter is cleared
  // below, so that queries made while packing are not charged to extraction.
  if (!fs::exists(b.cabinet)) Pack(state, b);
  const fs::path out = b.root / "out";
  freeSpaceQueries = 0;
  uint64_t runs = 0;
  for (auto _ : state) {
    // Clearing the target is not timed. Each run starts with an empty folder, so no file has to be
    // overwritten.
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    CountingNotify notify;
    auto* service = new internal_sd_backup_impl(&notify);
    if (service->extract_cab(Wide(b.cabinet), Wide(out)) != 0) state.SkipWithError("extract_cab failed");
    service->Release();
    ++runs;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.treeBytes));
  // Divides by runs times files, which gives the queries for one extracted file: 20,000 queries in
  // one run over 10,000 files would show as 2.
  state.counters["free_space_queries_per_file"] =
      static_cast<double>(freeSpaceQueries) / static_cast<double>(runs * b.files.size());
  rusage usage{};
  // This is the highest resident size of the whole process up to now, so it also covers the
  // building of the tree and the benchmarks that ran before.
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Reads two bytes, low byte first. The caller must make sure that at + 1 lies within the data.
uint16_t U16(const std::vector<unsigned char>& d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }
uint32_t U32(const std::vector<unsigned char>& d, size_t at) {
  // The top byte is converted before its shift, because a value from 0x80 up shifted by 24 would
  // not fit an int. The bytes 10 27 00 00 read as 10,000.
  return static_cast<uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16) | static_cast<uint32_t>(d[at + 3]) << 24;
}

// Inflates every block of the cabinet (each with its folder's previous
// block as dictionary, as a reader of any writer must) and writes the
// files it holds to the same names.
void BM_ZlibInflateAndWrite(benchmark::State& state) {
  Bench& b = Data();
  if (!fs::exists(b.cabinet)) Pack(state, b);
  std::vector<unsigned char> cab(fs::file_size(b.cabinet));
  {
    std::ifstream in(b.cabinet, std::ios::binary);
    in.read(reinterpret_cast<char*>(cab.data()), static_cast<std::streamsize>(cab.size()));
  }
  struct File {
    uint32_t size, offset;
    uint16_t folder;
    std::string name;
  };
  const uint16_t folders = U16(cab, 26), count = U16(cab, 28);
  std::vector<File> table;
  // Walks the file table from the offset stored at 16. Entries vary in length, so each one's
  // position follows from the name before it.
  for (size_t at = U32(cab, 16), i = 0; i < count; ++i) {
    File f{U32(cab, at), U32(cab, at + 4), U16(cab, at + 8), reinterpret_cast<const char*>(&cab[at + 16])};
    // Names in the cabinet separate folders with backslashes, which would be ordinary characters
    // in a file name here.
    for (char& c : f.name) c = c == '\\' ? '/' : c;
    // 16 fixed bytes, the name and its closing zero: an entry named "a.txt" takes 22 bytes.
    at += 16 + f.name.size() + 1;
    table.push_back(f);
  }
  const fs::path out = b.root / "out-zlib";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    z_stream z{};
    inflateInit2(&z, -15);
    std::vector<unsigned char> data, previous, current(32768);
    // Runs on through the table across folders and is not reset, so the entries must stand in
    // folder order.
    size_t next = 0;
    fs::path made;
    for (uint16_t folder = 0; folder < folders; ++folder) {
      // Takes the folder entries to start right behind a 36-byte header, 8 bytes apiece; this
      // holds for a cabinet without optional header fields.
      const size_t entry = 36 + 8u * folder;
      size_t at = U32(cab, entry);
      const uint16_t blocks = U16(cab, entry + 4);
      data.clear();
      previous.clear();
      for (uint16_t k = 0; k < blocks; ++k) {
        const uint16_t stored = U16(cab, at + 4), input = U16(cab, at + 6);
        // Each block is a deflate stream that ends by itself, so the state is reset for each. The
        // reset must come before the dictionary is set, as it would discard it.
        inflateReset(&z);
        if (!previous.empty()) inflateSetDictionary(&z, previous.data(), static_cast<uInt>(previous.size()));
        // Behind the 8-byte block header stand two signature bytes that are not deflate data,
        // hence the 2 taken off the stored length as well.
        z.next_in = &cab[at + 8 + 2];
        z.avail_in = stored - 2u;
        current.resize(input);
        z.next_out = current.data();
        z.avail_out = input;
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("block did not inflate");
        // The folder is gathered as a whole because file offsets count from its start and a file
        // may span several blocks.
        data.insert(data.end(), current.begin(), current.end());
        // Makes this block the dictionary of the next one without copying and leaves the older
        // buffer for reuse.
        previous.swap(current);
        at += 8 + stored;
      }
      for (; next < table.size() && table[next].folder == folder; ++next) {
        const File& f = table[next];
        const fs::path path = out / f.name;
        // Remembers the last folder made, so neighbouring files in the same folder cost no further
        // directory calls.
        if (path.parent_path() != made) {
          made = path.parent_path();
          fs::create_directories(made);
        }
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (size_t w = 0; w < f.size;) {
          // A write may take fewer bytes than offered, so the loop goes on from where it stopped
          // and ends at the file's size.
          const ssize_t put = write(fd, &data[f.offset + w], std::min<size_t>(kPiece, f.size - w));
          if (put <= 0) break;
          w += static_cast<size_t>(put);
        }
        close(fd);
      }
    }
    inflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.treeBytes));
}

// Registered first, so in a full run the cabinet is already there for the two benchmarks that read
// it. One iteration each, as a pass covers the whole tree.
BENCHMARK(BM_CreateCab)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ZlibDeflateFiles)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExtractCab)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ZlibInflateAndWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
