// Downloading a web bundle's modules, verified, beside libcurl alone doing
// the same transfers. 20 modules in four shares of 64 MiB (16 MiB and four
// of 12 MiB each) come from a loopback HTTPS server in this process:
// - the downloader fetches them on four threads and checks each file's
//   SHA-512 before it is put in place;
// - the yardstick: four threads of five easy transfers each from the same
//   server over the same TLS, to files in the same folder, no hashing.
// Also measured, without a target: 19 modules (one thread) and a second run
// (every file already verified on disk, so only the digests are computed).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_config/java/JavaModule.h"
#include "packages/web/WevonModuleDownloader.h"
#include "platform/http/Internet.h"
#include "platform/http/LoopbackHttpsServer.h"

namespace fs = std::filesystem;

namespace {

// Compares the module downloader with plain libcurl transfers of the same files from the same
// loopback server. The Bench object generates the bodies, registers them with the server and
// describes them as modules; every benchmark shares it through Data(). Modules are numbered share
// by share, so share 2 owns m10.cod to m14.cod, and the curl threads find their names by that
// arithmetic. Benchmarks that measure transfers empty the folder before each pass, while the
// second-run benchmark leaves the files in place.
constexpr int kShares = 4;
constexpr int kPerShare = 5;
constexpr size_t kMiB = 1 << 20;

std::string Hex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Everything the benchmarks share. names, bodies and modules run in parallel: the same index means
// the same file in all three.
struct Bench {
  fs::path root;
  fs::path folder;
  std::unique_ptr<LoopbackHttpsServer> server;
  std::vector<std::string> names;
  std::vector<std::shared_ptr<std::string>> bodies;
  std::vector<std::shared_ptr<DeviceModule>> modules;
  uint64_t bytes = 0;

  Bench() {
    char pattern[] = "/tmp/module-download-benchXXXXXX";
    root = mkdtemp(pattern);
    setenv("LOADER_HOME", (root / "home").c_str(), 1);
    fs::create_directories(root / "home");
    folder = root / "modules";
    fs::create_directories(folder);
    // With a proxy set in the environment, libcurl could send the loopback transfers through it,
    // so these variables go before any transfer starts.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    server = std::make_unique<LoopbackHttpsServer>();
    // The server must exist first, since it supplies the CA file that the platform's HTTPS client
    // is pointed to here.
    platform::SetCaFile(server->CaFile());

    // The fixed seed gives the same contents in every run, and random bytes leave nothing to gain
    // from compression.
    std::mt19937_64 random(42);
    for (int share = 0; share < kShares; ++share) {
      for (int i = 0; i < kPerShare; ++i) {
        // The first file of a share has 16 MiB and the other four 12 MiB, so a share is 64 MiB and
        // all four make 256 MiB.
        const size_t size = (i == 0 ? 16 : 12) * kMiB;
        auto body = std::make_shared<std::string>(size, '\0');
        // Fills eight bytes at a time. Both sizes are multiples of eight, so no tail stays zero.
        for (size_t k = 0; k + 8 <= size; k += 8) {
          const uint64_t v = random();
          std::memcpy(body->data() + k, &v, 8);
        }
        const std::string name = "m" + std::to_string(share * kPerShare + i) + ".cod";
        // The handler keeps its own shared_ptr to the body, so the data lives as long as the
        // handler does.
        server->Handle("/dl/bundle/" + name, [body](const LoopbackRequest&) { return Reply(200, *body); });
        unsigned char digest[SHA512_DIGEST_LENGTH];
        SHA512(reinterpret_cast<const unsigned char*>(body->data()), body->size(), digest);
        const std::string path = (folder / name).string();
        const std::string url = server->Url("/dl/bundle/" + name);
        auto module = std::make_shared<JavaModule>(path.c_str(), name.c_str(), "1.0",
                                                   Hex(digest, sizeof digest).c_str(), url.c_str(),
                                                   static_cast<int>(size), true);
        module->SetWebDownload(true);
        modules.push_back(module);
        names.push_back(name);
        bodies.push_back(body);
        bytes += size;
      }
    }
  }
  ~Bench() {
    // The server goes first, so nothing is still serving when the folder tree is removed.
    server.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // Removes the downloaded files, so that the next pass has to transfer them again.
  void Clear() {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  }
};

Bench& Data() {
  // Built on the first call, which each benchmark makes before its timed loop, so generating and
  // hashing 256 MiB is not measured.
  static Bench bench;
  return bench;
}

// Runs one complete download with a fresh downloader. It returns -1 if not all modules were taken
// or the start failed, otherwise the result of the wait; the callers take 0 as success.
int32_t Download(const std::vector<std::shared_ptr<DeviceModule>>& modules) {
  WevonModuleDownloader downloader(nullptr, nullptr);
  if (downloader.SetModules(modules) != static_cast<int32_t>(modules.size()) || !downloader.StartDownloads())
    return -1;
  return downloader.WaitForDownloads();
}

void BM_ModuleDownloader(benchmark::State& state) {
  Bench& b = Data();
  for (auto _ : state) {
    state.PauseTiming();
    b.Clear();
    state.ResumeTiming();
    if (Download(b.modules) != 0) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes));
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  // libcurl expects the number of bytes handled. fwrite returns items, hence the multiplication; a
  // short write gives a smaller number, which makes libcurl fail the transfer.
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

void BM_CurlFourThreadsOfFive(benchmark::State& state) {
  Bench& b = Data();
  const std::string ca = b.server->CaFile();
  for (auto _ : state) {
    state.PauseTiming();
    b.Clear();
    state.ResumeTiming();
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock; they are read only after the joins.
    std::vector<int> failures(kShares, 0);
    for (int share = 0; share < kShares; ++share) {
      // share is captured by value because the loop changes it while threads run. The rest is
      // captured by reference and outlives the threads, which are joined in the same pass.
      threads.emplace_back([&, share] {
        // One handle serves all five transfers, so libcurl can keep the connection open and save
        // further TLS handshakes.
        CURL* curl = curl_easy_init();
        for (int i = 0; i < kPerShare; ++i) {
          const std::string& name = b.names[static_cast<size_t>(share * kPerShare + i)];
          FILE* file = std::fopen((b.folder / name).c_str(), "wb");
          if (!file) {
            ++failures[static_cast<size_t>(share)];
            continue;
          }
          // The URL is a temporary string; libcurl copies string options, so it may vanish after
          // this call.
          curl_easy_setopt(curl, CURLOPT_URL, b.server->Url("/dl/bundle/" + name).c_str());
          curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
          // Keeps libcurl from using signals for timeouts, which is not thread-safe.
          curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
          curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
          curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
          long status = 0;
          // A transfer that ends with, say, 404 still returns CURLE_OK here, so the status is
          // checked too. The comma operator makes getinfo fill status before it is compared.
          if (curl_easy_perform(curl) != CURLE_OK ||
              (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), status != 200))
            ++failures[static_cast<size_t>(share)];
          std::fclose(file);
        }
        curl_easy_cleanup(curl);
      });
    }
    for (auto& thread : threads) thread.join();
    for (int failed : failures)
      if (failed) state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes));
}

void BM_ModuleDownloaderOneThread(benchmark::State& state) {
  Bench& b = Data();
  // Leaves out the last module, one of 12 MiB, so 244 MiB remain.
  const std::vector<std::shared_ptr<DeviceModule>> nineteen(b.modules.begin(), b.modules.end() - 1);
  uint64_t bytes = 0;
  for (const auto& body : std::vector<std::shared_ptr<std::string>>(b.bodies.begin(), b.bodies.end() - 1))
    bytes += body->size();
  for (auto _ : state) {
    state.PauseTiming();
    b.Clear();
    state.ResumeTiming();
    if (Download(nineteen) != 0) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ModuleDownloaderSecondRun(benchmark::State& state) {
  Bench& b = Data();
  b.Clear();
  // An untimed first download puts the files on disk for the timed passes to find.
  if (Download(b.modules) != 0) state.SkipWithError("download failed");
  for (auto _ : state)
    if (Download(b.modules) != 0) state.SkipWithError("verification failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes));
}

}  // namespace

// The two measured against each other run one after the other, repeatedly,
// so a change in the machine's load touches both alike.
BENCHMARK(BM_CurlFourThreadsOfFive)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
// The work happens on other threads, so wall-clock time is measured; the calling thread's CPU time
// would miss most of it.
BENCHMARK(BM_ModuleDownloader)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_ModuleDownloaderOneThread)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ModuleDownloaderSecondRun)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
