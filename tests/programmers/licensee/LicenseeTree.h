#pragma once
// A licensee folder tree for tests, under the test's LOADER_HOME:
// "<base>/BuiltInLicensees/<folder>/licensee.xml" with a copy of a sample
// plug-in variant and its ini file beside it, and the switches between the
// host and in-process modes.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/registry/RegKey.h"

// The tests name only the fields of a Licensee they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace licensee_test {

inline std::string Home() { return std::getenv("LOADER_HOME"); }

// The hosts are found through LOADER_LIBRARY_PATH in tests.
inline void UseHostFromBuild() { setenv("LOADER_LIBRARY_PATH", LICENSEE_HOST_DIR, 1); }

inline void SetDword(const char* name, DWORD value) {
  RegKey key(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader", true, win::KEY_ALL_ACCESS);
  key.SetDWORD(name, value);
}

inline void SetIsolation(bool isolated) { SetDword("LicenseePluginIsolation", isolated ? 1 : 0); }

inline std::string PluginFile(const std::string& variant) {
  return std::string(SAMPLE_LICENSEE_DIR) + "/" + variant + "/libsample_licensee.so";
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "LICOSIMG", LE32 hardware id, LE64 version, LE32 kind-5 value, payload.
inline void WriteOsImage(const std::string& path, uint32_t hardwareId, uint64_t version, uint32_t kind5,
                         size_t payload) {
  std::string bytes = "LICOSIMG";
  auto le = [&bytes](uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  le(hardwareId, 4);
  le(version, 8);
  le(kind5, 4);
  bytes.append(payload, '\x5A');
  WriteText(path, bytes);
}

struct Licensee {
  std::string folder;
  std::string id = "8C001003";
  std::string version = "1.0";
  std::string hardware = "8C001003";
  std::string programmer = "libsample_licensee.so";
  std::string variant = "plain";  // empty: no plug-in file
  std::string guid;               // the device GUID it claims
  std::string extraIni;           // more "key=value" lines
  std::string name;               // journal name; the folder when empty
};

class LicenseeTree {
 public:
  LicenseeTree() : base_(Home() + "/app") {
    std::filesystem::create_directories(Root());
    journal_ = Home() + "/journal.txt";
  }

  const std::string& Base() const { return base_; }
  std::string Root() const { return base_ + "/BuiltInLicensees"; }
  std::string Folder(const std::string& name) const { return Root() + "/" + name; }
  const std::string& JournalPath() const { return journal_; }
  std::string Journal() const { return ReadText(journal_); }

  // The licensee.xml text for a licensee.
  static std::string Description(const Licensee& licensee) {
    return "<licenseeInfo version=\"" + licensee.version + "\"><licensee id=\"" + licensee.id +
           "\"><supportedHardware>" + licensee.hardware + "</supportedHardware><deviceProgrammer>" +
           licensee.programmer + "</deviceProgrammer></licensee></licenseeInfo>";
  }

  // Writes the folder, its licensee.xml and the plug-in beside it (in the
  // sub-folder the programmer path names, when it has one).
  std::string Add(const Licensee& licensee) { return AddWithText(licensee, Description(licensee)); }

  std::string AddWithText(const Licensee& licensee, const std::string& description) {
    const std::string folder = Folder(licensee.folder);
    std::filesystem::create_directories(folder);
    WriteText(folder + "/licensee.xml", description);
    if (!licensee.variant.empty()) {
      std::string relative = licensee.programmer;
      for (char& c : relative)
        if (c == '\\') c = '/';
      std::filesystem::path target = std::filesystem::path(folder) / relative;
      std::string file = target.filename().string();
      if (file.size() > 4 && (file.substr(file.size() - 4) == ".dll" || file.substr(file.size() - 4) == ".DLL"))
        target.replace_filename("lib" + file.substr(0, file.size() - 4) + ".so");
      std::filesystem::create_directories(target.parent_path());
      std::filesystem::copy_file(PluginFile(licensee.variant), target,
                                 std::filesystem::copy_options::overwrite_existing);
      std::string ini = target.string();
      ini.replace(ini.size() - 3, 3, ".ini");
      WriteText(ini, "name=" + (licensee.name.empty() ? licensee.folder : licensee.name) + "\njournal=" + journal_ +
                         "\nguid=" + licensee.guid + "\n" + licensee.extraIni);
    }
    return folder;
  }

 private:
  std::string base_;
  std::string journal_;
};

}  // namespace licensee_test
