// The sample licensee plug-in of the tests, configured by the ini file
// beside it (its own file name with ".ini" for ".so"). Build variants leave
// out an export or fault in one operation.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "licensee/LicenseePluginAbi.h"

// C linkage keeps the plain names that a lookup by name needs, and default visibility exports them
// even in a build that hides symbols.
#define SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Reads the ini once, on first use, and keeps it while the library is loaded. Asking dladdr about
// a function of this file gives the path of the plug-in and not of the program that loaded it.
// Without a readable file the map stays empty and the fallbacks apply.
std::map<std::string, std::string>& Settings() {
  static std::map<std::string, std::string> settings = [] {
    std::map<std::string, std::string> read;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Settings), &info) || !info.dli_fname) return read;
    std::string path = info.dli_fname;
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".so") == 0) path.resize(path.size() - 3);
    std::ifstream in(path + ".ini");
    std::string line;
    while (std::getline(in, line)) {
      // Splits at the first equals sign, so a value may contain more of them. Lines without one
      // are skipped, and a repeated key keeps its last value.
      const size_t equals = line.find('=');
      if (equals != std::string::npos) read[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return read;
  }();
  return settings;
}

// The fallback is for a missing key only; a key present with nothing after the equals sign gives
// an empty text.
std::string Setting(const char* key, const char* fallback = "") {
  auto found = Settings().find(key);
  return found != Settings().end() ? found->second : fallback;
}

// Base 0 lets the ini use decimal or 0x hex. An empty value counts as missing, but text that is no
// number gives 0 and not the fallback.
uint64_t Number(const char* key, uint64_t fallback) {
  const std::string text = Setting(key);
  return text.empty() ? fallback : std::strtoull(text.c_str(), nullptr, 0);
}

// Opens, appends and closes for each line, so a test can read the line as soon as the call
// returns. The lock keeps lines from different threads of this process apart. Every line starts
// with the configured name, as in "acme releaseOSInfo 0".
void Journal(const std::string& line) {
  static std::mutex lock;
  const std::string path = Setting("journal");
  if (path.empty()) return;
  std::lock_guard<std::mutex> hold(lock);
  std::ofstream out(path, std::ios::app);
  out << Setting("name", "sample") << " " << line << "\n";
}

// Not owned; it stays null until setGlobalLogger stores one.
BuiltInLogger* g_logger = nullptr;

// The fields stay zero unless the whole header was read and accepted. The size is that of the
// file, header included.
struct ImageHeader {
  bool valid = false;
  uint32_t hardwareId = 0;
  uint64_t version = 0;
  uint32_t kind5 = 0;
  uint32_t size = 0;
};

// Each byte is widened before the shift, because 0x8C shifted by 24 would not fit a signed int.
// The bytes 03 10 00 8C give 0x8C001003.
uint32_t LE32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// "LICOSIMG", LE32 hardware id, LE64 version, LE32 kind-5 value, payload.
ImageHeader ReadImage(const char* path) {
  ImageHeader header;
  // Opening at the end makes tellg return the file size; the seek then goes back for the header.
  std::ifstream in(path ? path : "", std::ios::binary | std::ios::ate);
  if (!in) return header;
  const auto size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  unsigned char bytes[24];
  if (size < sizeof bytes || !in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return header;
  if (std::memcmp(bytes, "LICOSIMG", 8) != 0) return header;
  header.valid = true;
  header.hardwareId = LE32(bytes + 8);
  // The low half comes first in the file: 0x00010038 and then 0x00040002 give 0x0004000200010038.
  header.version = static_cast<uint64_t>(LE32(bytes + 12)) | static_cast<uint64_t>(LE32(bytes + 16)) << 32;
  header.kind5 = LE32(bytes + 20);
  header.size = static_cast<uint32_t>(size);
  return header;
}

class SampleProgrammer final : public BuiltInDeviceProgrammer {
 public:
  // Keeps the pointer without owning it, so the listener must live until detach.
  void attach(BuiltInDeviceProgrammerListener* listener) override {
    listener_ = listener;
    Journal("attach");
  }
  void detach(BuiltInDeviceProgrammerListener*) override {
    listener_ = nullptr;
    Journal("detach");
  }
  void reserved2() override {}
  // A well-formed image is not enough: its hardware id must also equal the configured one.
  bool checkOSImage(const char* path) override {
    ImageHeader image = ReadImage(path);
    return image.valid && image.hardwareId == Number("hardware_id", 0x8C001003);
  }
  bool claimsDevice(const char16_t* guid) override {
    // Written before the throw below, so the journal shows the call even when it faults.
    Journal("claimsDevice");
#ifdef SAMPLE_THROW_CLAIMS
    throw std::runtime_error("claimsDevice refused");
#endif
    std::string narrow;
    // Keeps the low byte of each unit, which is enough for the ASCII GUIDs the tests use.
    for (const char16_t* at = guid; at && *at; ++at) narrow.push_back(static_cast<char>(*at));
    // The ini has an empty guid when a licensee claims nothing; without the first test an empty
    // GUID would match it.
    return !narrow.empty() && narrow == Setting("guid");
  }
  void reserved5() override {}
  void getIdentity(BuiltInDeviceIdentity* identity) override {
    Journal("getIdentity");
#ifdef SAMPLE_CRASH_IDENTITY
    raise(SIGSEGV);
#endif
    // Clears the whole structure first, so fields not set below read as zero and not as leftover
    // memory.
    std::memset(identity, 0, sizeof *identity);
    identity->hardwareId = static_cast<uint32_t>(Number("hardware_id", 0x8C001003));
    identity->physicalFlashKB = static_cast<uint32_t>(Number("physical_kb", 65536));
    identity->flashKB = static_cast<uint32_t>(Number("flash_kb", 32768));
    identity->vendorId = static_cast<uint32_t>(Number("vendor_id", 120));
    identity->hasOSVersion = Number("os_version_flag", 1) ? 1 : 0;
    const uint64_t version = Number("os_version", 0x0004000200010038ull);
    identity->osVersionLow = static_cast<uint32_t>(version);
    identity->osVersionHigh = static_cast<uint32_t>(version >> 32);
  }
  // Plays through a load without opening the image: the path only goes to the journal. With a
  // listener attached, it may ask for a password and then reports 0, 25, 50, 75 and 100 of 100,
  // stopping early when OnProgress returns false.
  void loadOS(const char* path) override {
    Journal(std::string("loadOS ") + (path ? path : ""));
#ifdef SAMPLE_HANG_LOADOS
    for (;;) pause();
#endif
#ifdef SAMPLE_THROW_LOADOS
    throw std::runtime_error("loadOS failed");
#endif
    // The worker gets its own copy of the pointer and so does not touch the member that detach
    // clears.
    BuiltInDeviceProgrammerListener* listener = listener_;
    if (!listener) return;
    // Reports come from a thread of the plug-in's own.
    std::thread worker([listener] {
      if (Number("ask_password", 0)) {
        const char* password = listener->OnPasswordRequired(static_cast<int>(Number("password_max", 10)),
                                                            static_cast<int>(Number("password_left", 10)));
        Journal(password ? std::string("password ") + password : "password none");
      }
      for (int step = 0; step <= 100; step += 25)
        if (!listener->OnProgress("Writing OS", step, 100)) {
          Journal("stopped");
          return;
        }
    });
    // Waiting here means every callback arrives before loadOS returns, and none comes after a
    // later detach.
    worker.join();
  }

 private:
  BuiltInDeviceProgrammerListener* listener_ = nullptr;
};

// Answers from the header read by the last setImage. Before the first one, and after a file that
// was refused, it is invalid and all values are zero.
class SampleOSInfo final : public BuiltInOSInfo {
 public:
  uint32_t getImageSize() override { return image_.size; }
  uint32_t getHardwareId() override { return image_.hardwareId; }
  uint32_t getKind5Value() override { return image_.kind5; }
  void reserved3() override {}
  uint64_t getVersion() override { return image_.version; }
  bool isValid() override { return image_.valid; }
  void setImage(const char* path) override { image_ = ReadImage(path); }

 private:
  ImageHeader image_;
};

std::mutex g_countLock;
// Objects given out and not yet released, guarded by g_countLock.
int g_infos = 0;

}  // namespace

// Runs while the library is being loaded, before any export can be called. The function-local
// statics in Settings and Journal are set up on first use and so work this early. The process id
// tells which process loaded the plug-in.
__attribute__((constructor)) static void SampleLoaded() { Journal("load " + std::to_string(getpid())); }

SAMPLE_EXPORT void setGlobalLogger(BuiltInLogger* logger) {
#ifdef SAMPLE_THROW_SET_LOGGER
  throw std::runtime_error("no logger wanted");
#endif
  g_logger = logger;
  // The %s and %n are there on purpose, without arguments, to show whether the receiver treats the
  // text as plain data.
  if (g_logger) g_logger->Log(__FILE__, __LINE__, "SampleLicensee", 20, "sample licensee ready %s %n");
}

#ifndef SAMPLE_NO_GET_PROGRAMMER
SAMPLE_EXPORT BuiltInDeviceProgrammer* getBuiltInDeviceProgrammer() {
#ifdef SAMPLE_NULL_PROGRAMMER
  return nullptr;
#else
  return new SampleProgrammer();
#endif
}
#endif

// Takes only pointers from getBuiltInDeviceProgrammer. The cast makes the delete use the concrete
// class, inside the library that allocated the object.
SAMPLE_EXPORT void releaseBuiltInDeviceProgrammer(BuiltInDeviceProgrammer* programmer) {
  Journal("release");
  delete static_cast<SampleProgrammer*>(programmer);
}

SAMPLE_EXPORT BuiltInOSInfo* getBuiltInOSInfo() {
  std::lock_guard<std::mutex> hold(g_countLock);
  ++g_infos;
  return new SampleOSInfo();
}

SAMPLE_EXPORT void releaseBuiltInOSInfo(BuiltInOSInfo* info) {
  int left;
  {
    std::lock_guard<std::mutex> hold(g_countLock);
    // The count is copied under the lock, so the file write below can happen outside it. Releasing
    // two objects one after the other journals 1 and then 0.
    left = --g_infos;
  }
  Journal("releaseOSInfo " + std::to_string(left));
  delete static_cast<SampleOSInfo*>(info);
}
