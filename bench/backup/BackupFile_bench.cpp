// The backup file with 200 MB of records (five databases of 40,000 records
// of 1 KiB), beside its yardsticks in the same folder: a raw write and read
// of the same bytes for the plain form, and OpenSSL EVP AES-256-CBC of the
// same bytes plus the raw write or read for the protected form. The peak
// memory of a child doing one save or load is set beside that of a child
// holding only the collection.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/databases/DeviceDatabaseImpl.h"
#include "backup/file/DeviceDatabaseSerialize.h"

namespace {

constexpr int kDatabases = 5;
constexpr int kRecords = 40000;
// Comes to 1014 bytes, held in the single field of each record. Over 5 x 40,000 records that is
// 202,800,000 bytes of field data.
constexpr uint32_t kFieldBytes = 1024 - 7 - 3;

// Holds the collection in memory and its two saved forms on disk. The files "plain" and
// "protected" are inputs for the load benchmarks and for the child processes, so the saves being
// timed write to other names.
struct World {
  World() {
    char folder[] = "/tmp/loader-backup-bench-XXXXXX";
    home = mkdtemp(folder);
    setenv("LOADER_HOME", home.c_str(), 1);
    create_device_database_serialize(&serialize);
    // The collection must exist before the two saves, and the plain file must be complete before
    // its bytes are read into image below.
    databases = Build();
    serialize->save_database(Path("plain").c_str(), databases, nullptr);
    serialize->save_database(Path("protected").c_str(), databases, "password");
    FILE* f = std::fopen(Path("plain").c_str(), "rb");
    // image serves twice: as the data for the raw write and the encryption, and as the byte count
    // behind each throughput figure. Protected and plain runs are thus rated by the same number of
    // bytes.
    image.resize(std::filesystem::file_size(Path("plain")));
    if (std::fread(image.data(), 1, image.size(), f) != image.size()) std::abort();
    std::fclose(f);
  }
  // These are raw pointers, so their references are given back by hand; the folder with the saved
  // files goes last.
  ~World() {
    databases->Release();
    serialize->Release();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  // Static, so that a child process can build the same collection without making a World, whose
  // saves and image would raise the peak being measured. The caller owns the one reference
  // returned.
  static IDeviceDatabases* Build() {
    IDeviceDatabases* all = nullptr;
    create_device_databases(&all);
    const std::vector<uint8_t> bytes(kFieldBytes, 'r');
    for (int d = 0; d < kDatabases; ++d) {
      auto* db = new DeviceDatabaseImpl(("Bench " + std::to_string(d)).c_str(), static_cast<int16_t>(d));
      for (int r = 0; r < kRecords; ++r) {
        auto* record = new DatabaseRecord();
        record->unique_id = static_cast<uint32_t>(r);
        record->add_field(1, bytes.data(), kFieldBytes, false);
        // The record is handed over to the database and is not released here, unlike the database
        // itself, whose own reference is dropped below.
        db->add_record(record);
      }
      all->add_database(db);
      // Gives up the reference from new; from here on the collection's reference keeps the
      // database alive.
      db->Release();
    }
    return all;
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }

  std::string home;
  IDeviceDatabaseSerialize* serialize = nullptr;
  IDeviceDatabases* databases = nullptr;
  std::vector<uint8_t> image;
};

World& TheWorld() {
  static World world;
  return world;
}

// Writes through a 1 MiB stdio buffer in pieces of the same size, the last one shorter: 2.5 MiB go
// out as 1, 1 and 0.5 MiB.
void WriteRaw(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<char> buffer(1 << 20);
  // setvbuf must come before the first write, and the buffer must live until fclose has flushed
  // it, which the order of statements here ensures.
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  for (size_t at = 0; at < size; at += 1 << 20)
    if (std::fwrite(data + at, 1, std::min<size_t>(1 << 20, size - at), f) == 0) std::abort();
  std::fclose(f);
}

// Reads in pieces of up to 64 KiB and returns the bytes obtained, which is less than the size of
// out if the file ends early. The caller's vector is reused, so later runs with the same size need
// no new allocation.
size_t ReadRaw(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  out.resize(std::filesystem::file_size(path));
  size_t got = 0;
  while (got < out.size()) {
    const size_t n = std::fread(out.data() + got, 1, std::min<size_t>(1 << 16, out.size() - got), f);
    if (n == 0) break;
    got += n;
  }
  std::fclose(f);
  return got;
}

// Runs AES-256-CBC over the whole 16-byte blocks of the input and leaves out a shorter tail. The
// result is used for timing and is not compared with anything, so the key and the start vector are
// plain constants.
void Cipher(bool encrypt, const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
  static const uint8_t key[32] = {1};
  static const uint8_t iv[16] = {};
  out.resize(size + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
  // With padding off and whole blocks fed in, each update hands back as much as it was given, so
  // no final call is needed to fetch a held-back block.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  size_t done = 0;
  for (size_t at = 0; at + 16 <= size; at += 1 << 16) {
    // Rounds the last piece down to a multiple of 16. For 65,556 bytes the pieces are 65,536 and
    // 16, and the last 4 bytes are left out. The loop condition guarantees at least one whole
    // block here.
    const size_t piece = std::min<size_t>(1 << 16, (size - at) & ~size_t{15});
    EVP_CipherUpdate(ctx, out.data() + done, &n, in + at, static_cast<int>(piece));
    done += static_cast<size_t>(n);
  }
  EVP_CIPHER_CTX_free(ctx);
  out.resize(done);
}

void BM_PlainSave(benchmark::State& state) {
  // Fetched before the loop, so building the collection and saving the two input files is not
  // timed.
  World& w = TheWorld();
  for (auto _ : state)
    if (w.serialize->save_database(w.Path("out").c_str(), w.databases, nullptr) != 0) state.SkipWithError("save");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.image.size()));
}

void BM_RawWrite(benchmark::State& state) {
  World& w = TheWorld();
  // Writes the very bytes of the plain save, so the difference to BM_PlainSave is the cost of
  // producing them from the collection.
  for (auto _ : state) WriteRaw(w.Path("raw"), w.image.data(), w.image.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.image.size()));
}

void BM_PlainLoad(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    IDeviceDatabases* out = nullptr;
    if (w.serialize->load_database(w.Path("plain").c_str(), &out, nullptr) != 0) state.SkipWithError("load");
    // The caller owns the loaded collection. Releasing it in the loop keeps one copy in memory at
    // a time, and makes freeing it part of the measured load.
    if (out) out->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.image.size()));
}

void BM_RawRead(benchmark::State& state) {
  World& w = TheWorld();
  // Kept outside the loop so that its memory is allocated in the first run and reused afterwards.
  std::vector<uint8_t> bytes;
  for (auto _ : state) benchmark::DoNotOptimize(ReadRaw(w.Path("plain"), bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.image.size()));
}

void BM_ProtectedSave(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state)
    if (w.serialize->save_database(w.Path("pout").c_str(), w.databases, "password") != 0) state.SkipWithError("save");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.image.size()));
}

void BM_EvpEncryptAndRawWrite(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<uint8_t> cipher;
  for (auto _ : state) {
    // Encryption and writing follow one another on the same thread, so this yardstick is the plain
    // sum of the two costs.
    Cipher(true, w.image.data(), w.image.size(), cipher);
    WriteRaw(w.Path("raw"), cipher.data(), cipher.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.image.size()));
}

void BM_ProtectedLoad(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    IDeviceDatabases* out = nullptr;
    if (w.serialize->load_database(w.Path("protected").c_str(), &out, "password") != 0) state.SkipWithError("load");
    if (out) out->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.image.size()));
}

void BM_RawReadAndEvpDecrypt(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<uint8_t> bytes, plain;
  for (auto _ : state) {
    ReadRaw(w.Path("protected"), bytes);
    // Skips the first 61 bytes and deciphers the rest in whole blocks. The file must be longer
    // than that, since the length is an unsigned difference.
    Cipher(false, bytes.data() + 61, bytes.size() - 61, plain);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.image.size()));
}

// The peak resident size (KiB) of a fresh process that runs one job and
// nothing else: the benchmark program started again with the job named in
// its environment, so no page of this process is counted.
long ChildPeakKiB(int job) {
  int fds[2];
  // The pipe carries one long from the child back to this process. Its ends are not marked
  // close-on-exec, so the write end stays open across the execv and can be passed on as a number.
  if (pipe(fds) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    setenv("BACKUP_BENCH_RSS_JOB", std::to_string(job).c_str(), 1);
    setenv("BACKUP_BENCH_RSS_FD", std::to_string(fds[1]).c_str(), 1);
    // The started-again process has no World, so it is told the folder: jobs 3 and 4 load the
    // files this process saved there.
    setenv("BACKUP_BENCH_RSS_HOME", TheWorld().home.c_str(), 1);
    char* argv[] = {const_cast<char*>("backup_file_bench"), nullptr};
    execv("/proc/self/exe", argv);
    // Reached when execv fails. _exit skips the static destructors, so the forked copy does not
    // run ~World and remove the folder the parent is still using.
    _exit(127);
  }
  // The parent must close its own write end first. Otherwise a child that ends without writing
  // would leave the read below waiting, where now it returns 0 bytes and the peak becomes -1.
  close(fds[1]);
  long peak = 0;
  if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return peak;
}

// In the started-again process: runs the job before the benchmarks start.
const bool g_rssJob = [] {
  const char* job = getenv("BACKUP_BENCH_RSS_JOB");
  // In an ordinary start the variable is missing and the program goes on to its benchmarks.
  // Otherwise this initializer ends the process itself, before main is reached.
  if (job == nullptr) return false;
  const std::string home = getenv("BACKUP_BENCH_RSS_HOME");
  IDeviceDatabaseSerialize* serialize = nullptr;
  create_device_database_serialize(&serialize);
  IDeviceDatabases* out = nullptr;
  switch (std::atoi(job)) {
    // The baseline: the collection alone. Jobs 1 and 2 build the same collection and then save it,
    // so their excess over job 0 is the memory of saving; jobs 3 and 4 build nothing and get their
    // collection from the file.
    case 0: out = World::Build(); break;
    case 1: out = World::Build(); serialize->save_database((home + "/rss").c_str(), out, nullptr); break;
    case 2: out = World::Build(); serialize->save_database((home + "/rss").c_str(), out, "password"); break;
    case 3: serialize->load_database((home + "/plain").c_str(), &out, nullptr); break;
    case 4: serialize->load_database((home + "/protected").c_str(), &out, "password"); break;
  }
  // The peak of this address space: the rusage figure would carry over
  // the benchmark process's peak through the fork and exec.
  long peak = -1;
  // The kernel gives the peak resident size here as a line such as "VmHWM: 215040 kB". If the line
  // is not found, peak keeps its -1.
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  if (status != nullptr) std::fclose(status);
  const int fd = std::atoi(getenv("BACKUP_BENCH_RSS_FD"));
  // Sends the value in its binary form, which fits because both processes run the same executable
  // and agree on the size of long.
  if (write(fd, &peak, sizeof peak) < 0) _exit(1);
  // Leaves without static destructors and without returning to the initializer, so no benchmark
  // starts in this process.
  _exit(out != nullptr ? 0 : 1);
}();

void BM_PeakMemory(benchmark::State& state) {
  // Builds the world in this process before the first fork. Otherwise the child would be the first
  // to ask for it and would make a folder of its own that this process knows nothing about.
  TheWorld();
  long holding = 0, job = 0;
  for (auto _ : state) {
    // The baseline is measured afresh beside each job, so both figures of a ratio come from the
    // same moment.
    holding = ChildPeakKiB(0);
    job = ChildPeakKiB(static_cast<int>(state.range(0)));
  }
  state.counters["holding_MiB"] = static_cast<double>(holding) / 1024;
  state.counters["job_MiB"] = static_cast<double>(job) / 1024;
  // A failed child reports -1, and the check keeps such a baseline from being used as a divisor. A
  // job of 300 MiB beside a baseline of 240 MiB gives 1.25.
  state.counters["ratio"] = holding > 0 ? static_cast<double>(job) / static_cast<double>(holding) : 0;
}

// Each save or load is followed directly by its yardstick, with the same fixed three iterations.
BENCHMARK(BM_PlainSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProtectedSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EvpEncryptAndRawWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProtectedLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawReadAndEvpDecrypt)->Unit(benchmark::kMillisecond)->Iterations(3);
// 1 plain save, 2 protected save, 3 plain load, 4 protected load.
BENCHMARK(BM_PeakMemory)->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
