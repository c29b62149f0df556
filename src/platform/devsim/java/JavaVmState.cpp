/*
 * Holds the Java modules, groups and settings of one simulated device in memory and mirrors them
 * in the "java" folder under the device's folder. The constructor loads the settings file, then
 * the index, which names the handles whose bytes lie in files of their own. Each store or delete
 * updates memory, then the data file, then rewrites the whole index. Records are checked when
 * stored and again when loaded, except planted groups, which are kept even when damaged. The event
 * log, screen and metrics are read from their files at each call, with built-in values when the
 * file can't be read.
 */
#include "platform/devsim/java/JavaVmState.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/devsim/device/DeviceFolder.h"

namespace devsim {

namespace {

constexpr uint32_t kGroupMagic = 0x7AD276ABu;
constexpr uint64_t kDefaultCapacity = 16u << 20;

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A missing file and an empty one both give an empty vector, which the callers take as "use the
// default" or reject as an invalid record.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::string content;
  if (!ReadWholeFile(path, &content)) return {};
  return std::vector<uint8_t>(content.begin(), content.end());
}

// Low byte first; the caller makes sure that four bytes stand at `at`.
uint32_t Le32(const std::vector<uint8_t>& in, size_t at) {
  return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

// Covers the record from offset 12, the name and its padding, so the flags at 8 can differ without
// changing the check. The record must hold at least 12 bytes.
uint32_t GroupCheck(const std::vector<uint8_t>& record) {
  return static_cast<uint32_t>(crc32(0, record.data() + 12, static_cast<uInt>(record.size() - 12))) ^ 0xFFFFFFFFu;
}

// A damaged record's name: what stands at 12 up to a NUL or the end.
std::string PlantedName(const std::vector<uint8_t>& record) {
  if (record.size() <= 12) return "";
  const void* nul = std::memchr(record.data() + 12, 0, record.size() - 12);
  size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - record.data()) : record.size();
  return std::string(record.begin() + 12, record.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

bool IsValidGroupRecord(const std::vector<uint8_t>& record, std::string* name) {
  // The size test comes first because the reads after it need the 12 header bytes; the 13th leaves
  // room for the NUL of an empty name. `name` is untouched when the answer is false.
  if (record.size() < 13 || Le32(record, 0) != kGroupMagic || Le32(record, 4) != GroupCheck(record)) return false;
  const void* nul = std::memchr(record.data() + 12, 0, record.size() - 12);
  if (!nul) return false;
  name->assign(reinterpret_cast<const char*>(record.data() + 12));
  return true;
}

std::vector<uint8_t> BuildGroupRecord(const std::string& name, uint32_t flags) {
  // Room for the header, the name and its NUL, rounded up to a multiple of 4: "abc" gives 16
  // bytes, "abcd" gives 20. The zero fill supplies the NUL and the padding.
  std::vector<uint8_t> record((12 + name.size() + 1 + 3) & ~size_t{3}, 0);
  std::memcpy(record.data() + 12, name.data(), name.size());
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) record[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, kGroupMagic);
  put(8, flags);
  put(4, GroupCheck(record));
  return record;
}

JavaVmState::JavaVmState(std::string deviceName) : device_(std::move(deviceName)) {
  std::string text;
  if (ReadWholeFile(std::filesystem::path(Folder()) / "settings", &text)) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      // Split at the first " = ", so a value may contain it but a key can't: "a = b = c" is key
      // "a" with value "b = c". Lines without it are skipped.
      size_t eq = line.find(" = ");
      if (eq != std::string::npos) settings_[line.substr(0, eq)] = line.substr(eq + 3);
    }
  }
  if (!ReadWholeFile(std::filesystem::path(Folder()) / "index", &text)) return;
  std::istringstream lines(text);
  std::string kind;
  // Reading stops at the first unknown word or unreadable number, and entries after it are not
  // loaded.
  while (lines >> kind) {
    unsigned handle = 0, flags = 0;
    if (kind == "module" && lines >> handle >> flags) {
      JavaModule m;
      m.handle = static_cast<uint16_t>(handle);
      m.flags = flags;
      m.bytes = ReadBytes(std::filesystem::path(Folder()) / ("cod-" + std::to_string(handle) + ".cod"));
      // A module whose file is missing or unreadable as a cod is left out, and the next SaveIndex
      // drops it from the index too.
      if (ReadCod(m.bytes, &m.facts)) modules_.push_back(std::move(m));
    } else if (kind == "group" && lines >> handle) {
      JavaGroup g;
      g.handle = static_cast<uint16_t>(handle);
      g.record = ReadBytes(std::filesystem::path(Folder()) / ("group-" + std::to_string(handle) + ".bin"));
      if (IsValidGroupRecord(g.record, &g.name)) groups_.push_back(std::move(g));
    } else if (kind == "planted" && lines >> handle) {
      JavaGroup g;
      g.handle = static_cast<uint16_t>(handle);
      g.record = ReadBytes(std::filesystem::path(Folder()) / ("group-" + std::to_string(handle) + ".bin"));
      g.name = PlantedName(g.record);
      // Remembered so that SaveIndex writes "planted" again and the next load skips the check as
      // well.
      planted_.push_back(g.handle);
      groups_.push_back(std::move(g));
    } else {
      break;
    }
  }
}

std::string JavaVmState::Folder() const { return (DeviceFolderPath(device_) / "java").string(); }

// Rewrites the index from memory. The folder is made on first use, with access for its owner
// alone; errors of these two steps land in ec and don't throw.
void JavaVmState::SaveIndex() {
  std::error_code ec;
  std::filesystem::create_directory(Folder(), ec);
  std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all, ec);
  std::ostringstream index;
  for (const JavaModule& m : modules_) index << "module " << m.handle << " " << m.flags << "\n";
  for (const JavaGroup& g : groups_) {
    // Written as "group", a damaged record would fail the check at the next load and vanish.
    bool planted = std::find(planted_.begin(), planted_.end(), g.handle) != planted_.end();
    index << (planted ? "planted " : "group ") << g.handle << "\n";
  }
  WritePrivateFile(std::filesystem::path(Folder()) / "index", index.str());
}

void JavaVmState::SaveSettings() {
  std::error_code ec;
  std::filesystem::create_directory(Folder(), ec);
  std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all, ec);
  std::ostringstream text;
  for (const auto& [key, value] : settings_) text << key << " = " << value << "\n";
  WritePrivateFile(std::filesystem::path(Folder()) / "settings", text.str());
}

// The pointer goes into modules_ and holds only until a module is stored or deleted.
const JavaModule* JavaVmState::FindModule(uint16_t handle) const {
  for (const JavaModule& m : modules_)
    if (m.handle == handle) return &m;
  return nullptr;
}

const JavaModule* JavaVmState::FindModuleByName(const std::string& name) const {
  for (const JavaModule& m : modules_)
    if (m.facts.name == name) return &m;
  return nullptr;
}

// The module itself comes first, then the siblings its cod names, each handle once. Names with no
// stored module are skipped, and siblings of siblings are not followed. An unknown handle gives an
// empty set.
std::vector<uint16_t> JavaVmState::SiblingSet(uint16_t handle) const {
  const JavaModule* m = FindModule(handle);
  if (!m) return {};
  std::vector<uint16_t> set{handle};
  for (const std::string& name : m->facts.siblings) {
    const JavaModule* s = FindModuleByName(name);
    if (s && std::find(set.begin(), set.end(), s->handle) == set.end()) set.push_back(s->handle);
  }
  return set;
}

// Counts module bytes; groups are not included.
uint64_t JavaVmState::StoredBytes() const {
  uint64_t total = 0;
  for (const JavaModule& m : modules_) total += m.bytes.size();
  return total;
}

bool JavaVmState::StoreCod(const std::vector<uint8_t>& bytes, uint32_t flags, uint16_t* handle) {
  JavaModule m;
  // Parsed before anything changes, so a refused cod leaves memory and disk as they were.
  if (!ReadCod(bytes, &m.facts)) return false;
  m.flags = flags;
  m.bytes = bytes;
  uint16_t next = 1;
  // One above the highest handle in use: 1, 2 and 5 give 6, and the gap is not filled.
  for (const JavaModule& o : modules_) next = std::max<uint16_t>(next, static_cast<uint16_t>(o.handle + 1));
  auto same = std::find_if(modules_.begin(), modules_.end(),
                           [&](const JavaModule& o) { return o.facts.name == m.facts.name; });
  // A module of the same name is replaced in place and keeps its handle, so its file is
  // overwritten too.
  m.handle = same != modules_.end() ? same->handle : next;
  if (same != modules_.end())
    *same = m;
  else
    modules_.push_back(m);
  std::error_code ec;
  std::filesystem::create_directory(Folder(), ec);
  // Written before the index, so the index isn't saved with a new handle ahead of its file.
  WritePrivateFile(std::filesystem::path(Folder()) / ("cod-" + std::to_string(m.handle) + ".cod"), Bytes(bytes));
  SaveIndex();
  *handle = m.handle;
  return true;
}

bool JavaVmState::DeleteModule(uint16_t handle) {
  auto it = std::find_if(modules_.begin(), modules_.end(), [&](const JavaModule& m) { return m.handle == handle; });
  if (it == modules_.end()) return false;
  modules_.erase(it);
  std::error_code ec;
  // The error code form doesn't throw if the file is already gone.
  std::filesystem::remove(std::filesystem::path(Folder()) / ("cod-" + std::to_string(handle) + ".cod"), ec);
  SaveIndex();
  return true;
}

// The handle is passed by value, so it survives the erase of the module it came from. Each round
// removes one module, which ends the loop.
void JavaVmState::DeleteAllModules() {
  while (!modules_.empty()) DeleteModule(modules_.front().handle);
}

bool JavaVmState::StoreGroup(const std::vector<uint8_t>& record, uint16_t* handle) {
  JavaGroup g;
  // The check and the name come from one call, so nothing is stored under a name from a damaged
  // record.
  if (!IsValidGroupRecord(record, &g.name)) return false;
  g.record = record;
  uint16_t next = 1;
  for (const JavaGroup& o : groups_) next = std::max<uint16_t>(next, static_cast<uint16_t>(o.handle + 1));
  // The name decides: a record with a known name takes over that group's handle and place in the
  // list.
  auto same = std::find_if(groups_.begin(), groups_.end(), [&](const JavaGroup& o) { return o.name == g.name; });
  g.handle = same != groups_.end() ? same->handle : next;
  if (same != groups_.end())
    *same = g;
  else
    groups_.push_back(g);
  std::error_code ec;
  std::filesystem::create_directory(Folder(), ec);
  WritePrivateFile(std::filesystem::path(Folder()) / ("group-" + std::to_string(g.handle) + ".bin"), Bytes(record));
  SaveIndex();
  *handle = g.handle;
  return true;
}

// Takes the record as it is, with no check and no search for the same name, so two groups may
// share one. The handle is always new.
uint16_t JavaVmState::PlantGroup(const std::vector<uint8_t>& record) {
  JavaGroup g;
  g.record = record;
  g.name = PlantedName(record);
  uint16_t next = 1;
  for (const JavaGroup& o : groups_) next = std::max<uint16_t>(next, static_cast<uint16_t>(o.handle + 1));
  g.handle = next;
  groups_.push_back(g);
  planted_.push_back(next);
  std::error_code ec;
  std::filesystem::create_directory(Folder(), ec);
  WritePrivateFile(std::filesystem::path(Folder()) / ("group-" + std::to_string(g.handle) + ".bin"), Bytes(record));
  SaveIndex();
  return next;
}

bool JavaVmState::DeleteGroup(uint16_t handle) {
  auto it = std::find_if(groups_.begin(), groups_.end(), [&](const JavaGroup& g) { return g.handle == handle; });
  // An unknown handle changes neither the files nor the index.
  if (it == groups_.end()) return false;
  groups_.erase(it);
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(Folder()) / ("group-" + std::to_string(handle) + ".bin"), ec);
  SaveIndex();
  return true;
}

std::vector<std::string> JavaVmState::EventLog() const {
  std::string text;
  std::vector<std::string> out;
  // The single default line stands in for a missing file; an empty file gives an empty list.
  if (!ReadWholeFile(std::filesystem::path(Folder()) / "event-log", &text)) return {"VM started"};
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) out.push_back(line);
  return out;
}

std::vector<uint8_t> JavaVmState::Screen() const {
  std::vector<uint8_t> screen = ReadBytes(std::filesystem::path(Folder()) / "screen.bin");
  if (!screen.empty()) return screen;
  // Two bytes a pixel: the default 32 by 24 screen takes 1536 bytes.
  screen.resize(static_cast<size_t>(ScreenWidth()) * ScreenHeight() * 2);
  // i * 13 alone would repeat every 256 bytes; the added i >> 8 shifts each block, so byte 0 is 0
  // and byte 256 is 1.
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
  return screen;
}

uint16_t JavaVmState::ScreenWidth() const {
  // Text that isn't a number reads as 0, and the cast keeps the low 16 bits.
  return static_cast<uint16_t>(std::strtoul(Setting("screen-width", "32").c_str(), nullptr, 10));
}

uint16_t JavaVmState::ScreenHeight() const {
  return static_cast<uint16_t>(std::strtoul(Setting("screen-height", "24").c_str(), nullptr, 10));
}

uint16_t JavaVmState::ScreenBitsPerPixel() const {
  return static_cast<uint16_t>(std::strtoul(Setting("screen-bpp", "16").c_str(), nullptr, 10));
}

std::vector<uint8_t> JavaVmState::OsMetrics() const {
  std::vector<uint8_t> metrics = ReadBytes(std::filesystem::path(Folder()) / "os-metrics.bin");
  // The default is 64 rising bytes, A0 to DF.
  if (metrics.empty())
    for (int i = 0; i < 64; ++i) metrics.push_back(static_cast<uint8_t>(0xA0 + i));
  return metrics;
}

std::string JavaVmState::Setting(const std::string& key, const std::string& fallback) const {
  auto it = settings_.find(key);
  // A key stored with an empty value returns that empty value, not the fallback.
  return it == settings_.end() ? fallback : it->second;
}

// The whole settings file is rewritten at every call.
void JavaVmState::SetSetting(const std::string& key, const std::string& value) {
  settings_[key] = value;
  SaveSettings();
}

uint64_t JavaVmState::Capacity() const {
  std::string value = Setting("capacity");
  // An empty value means the default of 16 MiB, 16777216 bytes, while a stored "0" is taken as 0.
  return value.empty() ? kDefaultCapacity : std::strtoull(value.c_str(), nullptr, 10);
}

}  // namespace devsim
