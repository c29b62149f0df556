/*
 * Loads the IT policy and answers lookups by rule name. Reload asks the mail server first, then
 * the cached policy set file, then the enciphered local file; whichever succeeds fills one rule
 * list, which the Get methods search. A second manager, owned by the first, holds the rules of the
 * local file alone. The server's device data becomes a packet that callers copy out, and a free
 * function writes such a packet to a stream behind a short header. The entry points take the
 * object's lock, while the loading helpers and Find rely on their caller holding it.
 */
#include "servicebooks/policy/PolicyManager.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

#include "foundation/files/PathHelpers.h"
#include "foundation/registry/RegKey.h"
#include "foundation/streams/ByteStream.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/core/Wipe.h"
#include "platform/filesystem/AtomicFile.h"
#include "postwick/PostwickAbi.h"
#include "servicebooks/policy/DesktopPolicyData.h"
#include "servicebooks/policy/DesktopPolicySetFile.h"
#include "servicebooks/policy/PolicyText.h"

namespace {

constexpr size_t kMaxTimeStamp = 259;
constexpr size_t kMaxStoredTimeStamp = 1024;
// Counts a place for a closing NUL, so the cut made with it is at 259 characters, the same as
// kMaxTimeStamp.
constexpr size_t kMaxRuleTimeStamp = 260;
constexpr size_t kMaxPathValue = 260;
constexpr size_t kPolicyKeySize = 16;

// Guards the folder override below, which is shared by all managers in the process and so is not
// covered by any one manager's lock.
std::mutex gProgramFolderLock;
std::string gProgramFolderForTesting;

std::string ProgramFolder() {
  std::lock_guard<std::mutex> guard(gProgramFolderLock);
  return gProgramFolderForTesting.empty() ? GetProgramFolder() : gProgramFolderForTesting;
}

// Reads a whole regular file of at most kMaxPolicyFileSize bytes; false when
// it cannot be opened or is larger.
bool ReadSmallFile(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // A setting that is not configured arrives here as an empty path and counts as an unreadable
  // file.
  if (path.empty()) return false;
  // Non-blocking, so a pipe named by a setting cannot stall the store.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  // The open descriptor is examined, not the path, so the file checked is the file read even if
  // the path is replaced meanwhile.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<uint64_t>(info.st_size) <= kMaxPolicyFileSize;
  if (ok) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      // A file that shrank after fstat ends the loop early; `done` then falls short of the size
      // and the read fails as a whole.
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    // A file that grew past the limit while read counts as too large.
    uint8_t extra = 0;
    ok = done == bytes.size() && read(fd, &extra, 1) == 0;
  }
  close(fd);
  if (!ok) {
    // Part of the file may already be in memory, so it is wiped before the failure is reported.
    platform::WipeBytes(bytes.data(), bytes.size());
    bytes.clear();
  }
  return ok;
}

// A string value of HKLM, else HKCU; empty when neither has a non-empty one.
std::string ReadMachineThenUserString(const std::string& path, const char* name) {
  for (HKEY root : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
    RegKey key(root, path.c_str(), false, win::KEY_READ);
    std::string value;
    if (key.Handle() != nullptr && key.QueryString(name, &value) && !value.empty()) return value;
    platform::WipeString(value);
  }
  return {};
}

std::string CutTo(const std::string& text, size_t maxLength) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  const size_t end = text.find('\0');
  std::string cut = text.substr(0, end);
  if (cut.size() > maxLength) cut.resize(maxLength);
  return cut;
}

// The device policy packet: device part length + 1 in 7-bit groups, 0x20,
// the device part.
std::vector<uint8_t> MakePacket(const uint8_t* data, uint32_t length) {
  // The added 1 counts the 0x20 byte. Widening first keeps the largest 32-bit length from wrapping
  // to 0.
  uint64_t value = static_cast<uint64_t>(length) + 1;
  uint8_t groups[10];
  int count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  std::vector<uint8_t> packet;
  packet.reserve(static_cast<size_t>(count) + 1 + length);
  // The groups were collected lowest first and are written highest first, with the top bit set on
  // all but the last. A length of 200 gives 201, groups 0x49 and 0x01, so the packet starts 0x81
  // 0x49 0x20. An empty device part gives 0x01 0x20.
  for (int i = count - 1; i >= 0; --i) packet.push_back(static_cast<uint8_t>(groups[i] | (i != 0 ? 0x80 : 0)));
  packet.push_back(0x20);
  if (length != 0) packet.insert(packet.end(), data, data + length);
  return packet;
}

}  // namespace

CPolicyManager::~CPolicyManager() {
  ScopedLock lock(*this);
  DiscardPacket();
}

void CPolicyManager::SetProgramFolderForTesting(const std::string& folder) {
  std::lock_guard<std::mutex> guard(gProgramFolderLock);
  gProgramFolderForTesting = folder;
}

void CPolicyManager::Initialize(PostwickConnector* connector, const char* dataFolder, const char* registryRoot) {
  ScopedLock lock(*this);
  connector_ = connector;
  // Null becomes an empty string here, and DataFolder and PolicyManagerKey put their defaults in
  // place of an empty one.
  dataFolder_ = dataFolder != nullptr ? dataFolder : "";
  registryRoot_ = registryRoot != nullptr ? registryRoot : "";
}

bool CPolicyManager::IsLoaded() {
  ScopedLock lock(*this);
  return loaded_;
}

bool CPolicyManager::HasDesktopPolicySet() {
  ScopedLock lock(*this);
  return hasDesktopPolicySet_;
}

bool CPolicyManager::ReservedAlwaysFalse() {
  ScopedLock lock(*this);
  return false;
}

// The pointer leads into policyName_ and is used after the lock is released, so it holds only
// until a reload assigns the name or the manager is destroyed. Copy the text if it must last
// longer.
const char* CPolicyManager::GetPolicyName() {
  ScopedLock lock(*this);
  return policyName_.c_str();
}

// Null until the first Reload. The object stays owned by this manager and must not be deleted by
// the caller.
CPolicyManager* CPolicyManager::GetFilePolicyManager() {
  ScopedLock lock(*this);
  return filePolicyManager_.get();
}

// Returns a copy, so the caller can walk the rules without the lock while another thread reloads.
PolicyRuleList CPolicyManager::Rules() {
  ScopedLock lock(*this);
  return rules_;
}

bool CPolicyManager::LocalFileMissing() {
  ScopedLock lock(*this);
  return localFileMissing_;
}

std::string CPolicyManager::TimeStamp() {
  ScopedLock lock(*this);
  return timeStamp_;
}

// ---- loading -----------------------------------------------------------------

void CPolicyManager::ClearRules() {
  // Clearing the list would free the values without erasing them, so each is wiped first.
  for (auto& rule : rules_) {
    platform::WipeString(rule.value);
  }
  rules_.clear();
}

// The number is reset together with the bytes, so a caller never gets the number of a packet that
// is gone.
void CPolicyManager::DiscardPacket() {
  platform::WipeBytes(packet_.data(), packet_.size());
  packet_.clear();
  packetNumber_ = 0;
}

std::string CPolicyManager::DataFolder() const {
  // The process's current folder is wherever the program was started, so
  // an empty folder means the per-user data folder.
  return dataFolder_.empty() ? GetProductLocation(3) : dataFolder_;
}

std::string CPolicyManager::PolicyManagerKey() const {
  return registryRoot_.empty() ? std::string("Policy Manager") : registryRoot_ + "\\Policy Manager";
}

// Clears the old rules before loading, since the desktop data parser only appends and would
// otherwise leave stale rules ahead of the new ones, where Find would meet them first.
void CPolicyManager::Reload() {
  ScopedLock lock(*this);
  ClearRules();
  LoadDesktopPolicySet();
  // Created once and reused, so a pointer from GetFilePolicyManager stays valid over later
  // reloads.
  if (!filePolicyManager_) filePolicyManager_ = std::make_unique<CPolicyManager>();
  CPolicyManager& file = *filePolicyManager_;
  // Initialize takes the second manager's lock for itself, so it is called before fileLock is
  // held.
  file.Initialize(connector_, dataFolder_.c_str(), registryRoot_.c_str());
  ScopedLock fileLock(file);
  file.ClearRules();
  // Loads the local file directly. Calling Reload on the second manager would make it create a
  // third, and so on without end.
  file.LoadLocalPolicyFile();
}

void CPolicyManager::LoadDesktopPolicySet() {
  const std::string fileName = PathJoin(DataFolder(), kDesktopPolicySetFileName);
  // Only the server supplies a device packet. Dropping the old one first means that a policy from
  // the cache or the local file is never paired with an earlier server packet.
  DiscardPacket();
  if (TakePolicyFromServer(fileName)) {
    loaded_ = true;
    return;
  }
  if (!ReadDesktopPolicySetFile(fileName)) {
    LoadLocalPolicyFile();
  }
  loaded_ = true;
}

// Each step that succeeds is undone on the way out: Logoff runs only after a successful Logon, and
// UninitializeThread only after a successful InitializeThread. A failed logon or configuration
// call leaves the cached file in place for the caller to fall back on.
bool CPolicyManager::TakePolicyFromServer(const std::string& fileName) {
  if (connector_ == nullptr || connector_->InitializeThread() != 0) return false;
  bool taken = false;
  if (connector_->Logon(nullptr, 0) == 0) {
    PostwickConfiguration* configuration = nullptr;
    if (connector_->GetConfiguration(&configuration) == 0 && configuration != nullptr) {
      PostwickITPolicy* policy = nullptr;
      if (configuration->GetITPolicy(&policy) == 0 && policy != nullptr) {
        // Takes everything needed from the policy before Logoff, copying it into members and the
        // cache file, so no pointer into the policy is kept.
        TakePolicy(*policy, fileName);
        taken = true;
      } else {
        // The server answered without a policy: the cached one is stale.
        unlink(fileName.c_str());
      }
    }
    connector_->Logoff();
  }
  connector_->UninitializeThread();
  return taken;
}

void CPolicyManager::TakePolicy(PostwickITPolicy& policy, const std::string& fileName) {
  hasDesktopPolicySet_ = policy.HasDesktopPolicySet();
  const char* name = policy.GetName();
  policyName_ = name != nullptr ? name : "";
  policyNumber_ = policy.GetNumber();
  const uint8_t* deviceData = nullptr;
  uint32_t deviceLength = 0;
  // A null pointer is accepted only with length 0, because MakePacket copies from it otherwise. If
  // the data is refused, the packet stays empty and its number 0, as DiscardPacket left them.
  if (policy.GetDeviceData(&deviceData, &deviceLength) && (deviceData != nullptr || deviceLength == 0)) {
    packet_ = MakePacket(deviceData, deviceLength);
    packetNumber_ = policyNumber_;
  }
  const uint8_t* desktopData = nullptr;
  uint32_t desktopLength = 0;
  // A failed call may have set one of the outputs, so both are reset. The parser then adds nothing
  // and the cache file holds just its header.
  if (!policy.GetDesktopData(&desktopData, &desktopLength) || desktopData == nullptr) {
    desktopData = nullptr;
    desktopLength = 0;
  }
  ParseDesktopPolicyData(desktopData, desktopLength, ReadPolicyProductRuleName(), rules_);

  // The raw desktop bytes are cached, not the parsed rules, so a later load from the file goes
  // through the same parser and picks up the product rule name configured at that time.
  std::vector<uint8_t> bytes = FormatDesktopPolicySet(policyNumber_, policyName_, desktopData, desktopLength);
  std::error_code error;
  // Only the default per-user folder is created and limited to its owner; a folder given to
  // Initialize is used as it is. An error here is not reported by itself but shows up as a failed
  // write below.
  if (dataFolder_.empty()) {
    const std::filesystem::path folder = DataFolder();
    std::filesystem::create_directories(folder, error);
    if (!error) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
  }
  // The rules are already in memory, so a failed write affects only later loads from the cache.
  if (!platform::WriteFileAtomically(fileName, bytes.data(), bytes.size())) {
    DebugLog(2, "Desktop policy set not written; the previous file stays: %s", fileName.c_str());
  }
  platform::WipeBytes(bytes.data(), bytes.size());
}

bool CPolicyManager::ReadDesktopPolicySetFile(const std::string& fileName) {
  std::vector<uint8_t> bytes;
  if (!ReadSmallFile(fileName, bytes)) return false;
  DesktopPolicySet set;
  const bool parsed = ParseDesktopPolicySet(bytes.data(), bytes.size(), set);
  platform::WipeBytes(bytes.data(), bytes.size());
  // Nothing in the manager has changed up to here, so a bad file lets the caller go on to the
  // local policy file.
  if (!parsed) return false;
  policyNumber_ = set.number;
  policyName_ = set.name;
  hasDesktopPolicySet_ = true;
  ParseDesktopPolicyData(set.data.data(), set.data.size(), ReadPolicyProductRuleName(), rules_);
  platform::WipeBytes(set.data.data(), set.data.size());
  return true;
}

void CPolicyManager::LoadLocalPolicyFile() {
  const std::string keyPath = PolicyManagerKey();
  std::string keyText = ReadMachineThenUserString(keyPath, kPolicyFileKeyValue);
  // The setting's characters are the key bytes themselves, not hex digits, so the text must be
  // exactly 16 long. The check also keeps the copy below within the string.
  if (keyText.size() != kPolicyKeySize) {
    platform::WipeString(keyText);
    DebugLog(2, "Policy file key not configured; local policy file not read");
    loaded_ = false;
    return;
  }
  uint8_t key[kPolicyKeySize];
  std::memcpy(key, keyText.data(), kPolicyKeySize);
  platform::WipeString(keyText);

  std::string path = ReadMachineThenUserString(keyPath, "Path");
  // An overlong path is emptied, which ReadSmallFile refuses, so it leads to the fallback file
  // just like a missing setting.
  if (path.size() > kMaxPathValue) path.clear();
  std::vector<uint8_t> bytes;
  bool opened = ReadSmallFile(path, bytes);
  if (!opened) {
    // Records that the configured file could not be read, and stays set even when the fallback in
    // the program folder is then found.
    localFileMissing_ = true;
    opened = ReadSmallFile(PathJoin(ProgramFolder(), "policy.bin"), bytes);
  }
  if (!opened) {
    platform::WipeBytes(key, sizeof key);
    loaded_ = false;
    return;
  }
  DecipherPolicyText(bytes.data(), bytes.size(), key, rules_);
  platform::WipeBytes(key, sizeof key);
  platform::WipeBytes(bytes.data(), bytes.size());
  loaded_ = true;
  // The stamp is kept apart from the rules because the time stamp methods compare it with the one
  // stored in the registry. Cutting it here bounds what StoreTimeStamp writes.
  if (const PolicyRule* stamp = Find("TimeStamp")) {
    timeStamp_ = stamp->value.substr(0, kMaxTimeStamp);
  }
}

// ---- lookups -----------------------------------------------------------------

const PolicyRule* CPolicyManager::Find(const char* name) const {
  if (name == nullptr) return nullptr;
  // Names match case-sensitively, and the first of several equal names wins. The result points
  // into rules_, so it is valid only while the lock is held and the list is unchanged.
  for (const auto& rule : rules_) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

bool CPolicyManager::GetString(const char*, const char* name, char* buffer, uint32_t size) {
  ScopedLock lock(*this);
  if (buffer == nullptr || size == 0) return false;
  // The zero fill also provides the closing NUL, since the copies below never write the last byte.
  std::memset(buffer, 0, size);
  const PolicyRule* rule = Find(name);
  if (rule == nullptr) return false;
  // One byte is needed for the NUL: "false" fits a buffer of 6, while a buffer of 5 receives
  // "fals" and the call returns false. A false result can therefore mean a cut value as well as a
  // missing rule.
  if (rule->value.size() >= size) {
    std::memcpy(buffer, rule->value.data(), size - 1);
    return false;
  }
  std::memcpy(buffer, rule->value.data(), rule->value.size());
  return true;
}

bool CPolicyManager::GetBool(const char*, const char* name, bool* value) {
  ScopedLock lock(*this);
  const PolicyRule* rule = Find(name);
  if (rule == nullptr || value == nullptr) return false;
  // The two words match in any letter case; other text is read as a number. "2" is true, while
  // "yes" has no leading number, counts as 0 and is false.
  if (strcasecmp(rule->value.c_str(), "false") == 0) {
    *value = false;
  } else if (strcasecmp(rule->value.c_str(), "true") == 0) {
    *value = true;
  } else {
    *value = std::strtod(rule->value.c_str(), nullptr) != 0.0;
  }
  return true;
}

bool CPolicyManager::GetInt(const char*, const char* name, int32_t* value) {
  ScopedLock lock(*this);
  const PolicyRule* rule = Find(name);
  if (rule == nullptr || value == nullptr) return false;
  // Read as a floating-point number and then cut toward zero, so "3.9" gives 3 and "1e3" gives
  // 1000. The range is checked before the cast, because converting a double that does not fit an
  // int32_t is undefined. Text without a number gives 0 and still returns true.
  const double number = std::strtod(rule->value.c_str(), nullptr);
  // Outside text: a value beyond the range is held at its end.
  if (std::isnan(number)) {
    *value = 0;
  } else if (number >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    *value = std::numeric_limits<int32_t>::max();
  } else if (number <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    *value = std::numeric_limits<int32_t>::min();
  } else {
    *value = static_cast<int32_t>(number);
  }
  return true;
}

// Keeps the low 8 bits of the decimal number instead of holding it at the range's end as GetInt
// does: "300" gives 44.
bool CPolicyManager::GetByte(const char*, const char* name, uint8_t* value) {
  ScopedLock lock(*this);
  const PolicyRule* rule = Find(name);
  if (rule == nullptr || value == nullptr) return false;
  *value = static_cast<uint8_t>(std::strtoull(rule->value.c_str(), nullptr, 10) & 0xFF);
  return true;
}

bool CPolicyManager::GetGroup(const char*, const char* name, char* buffer, uint32_t size) {
  ScopedLock lock(*this);
  const PolicyRule* rule = Find(name);
  if (rule == nullptr || buffer == nullptr || size == 0) return false;
  std::memset(buffer, 0, size);
  // A group name that does not fit is cut and the call still returns true, unlike GetString.
  std::memcpy(buffer, rule->group.data(), std::min<size_t>(rule->group.size(), size - 1));
  return true;
}

int32_t CPolicyManager::GetValueLength(const char*, const char* name) {
  ScopedLock lock(*this);
  const PolicyRule* rule = Find(name);
  // The length leaves out the closing NUL, so GetString needs a buffer one byte larger. A missing
  // rule and an empty value both give 0.
  return rule == nullptr ? 0 : static_cast<int32_t>(rule->value.size());
}

// ---- device policy packet ----------------------------------------------------

void CPolicyManager::GetDevicePolicyPacket(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t* number) {
  ScopedLock lock(*this);
  const uint32_t packetLength = static_cast<uint32_t>(packet_.size());
  if (number != nullptr) *number = packetNumber_;
  if (length == nullptr) return;
  // A null buffer asks for the size. The lock is released between that call and the copying one,
  // so a reload may change the packet; the size is therefore checked again when copying.
  if (buffer == nullptr) {
    *length = packetLength;
    return;
  }
  // A buffer that is too small receives no partial packet, only a length of 0.
  if (size >= packetLength) {
    if (packetLength != 0) std::memcpy(buffer, packet_.data(), packetLength);
    *length = packetLength;
  } else {
    *length = 0;
  }
}

void CPolicyManager::CopyDevicePolicyPacket(uint8_t* buffer, uint32_t* length, uint8_t numberBigEndian[4]) {
  ScopedLock lock(*this);
  if (numberBigEndian != nullptr) {
    // Highest byte first: number 0x01020304 is written as 01 02 03 04.
    for (int i = 0; i < 4; ++i) numberBigEndian[i] = static_cast<uint8_t>(packetNumber_ >> (24 - 8 * i));
  }
  if (length == nullptr) return;
  const uint32_t packetLength = static_cast<uint32_t>(packet_.size());
  // The caller's size comes in *length: a buffer too small gets nothing.
  if (buffer == nullptr || *length < packetLength) {
    *length = 0;
    return;
  }
  if (packetLength != 0) std::memcpy(buffer, packet_.data(), packetLength);
  *length = packetLength;
}

// ---- time stamps -------------------------------------------------------------

std::string CPolicyManager::TimeStampKey(const char* key, const PolicyDevice* device) const {
  // Without a device, the stamp is kept under this fixed name in place of a PIN.
  std::string devicePart = "StartUp";
  if (device != nullptr) {
    const uint32_t pin = device->GetDevicePin();
    char text[16];
    // PINs above 0x1FFFFFFF are written in hex and the others in decimal: 0x20000001 gives
    // "20000001" and 0x1FFFFFFF gives "536870911". The text is part of the registry path, so
    // another format would no longer find stamps already stored.
    std::snprintf(text, sizeof text, pin > 0x1FFFFFFF ? "%X" : "%u", pin);
    devicePart = text;
  }
  return PolicyManagerKey() + "\\" + devicePart + "\\" + (key != nullptr ? key : "");
}

void CPolicyManager::StoreTimeStamp(const char* key, const PolicyDevice* device) {
  ScopedLock lock(*this);
  // Stamps are used only without a desktop policy set: nothing is stored here, and both checks
  // below report "not current".
  if (hasDesktopPolicySet_) return;
  RegKey stamp(win::HKEY_CURRENT_USER, TimeStampKey(key, device).c_str(), true, win::KEY_ALL_ACCESS);
  if (stamp.Handle() != nullptr) stamp.SetString("TimeStamp", timeStamp_);
}

bool CPolicyManager::IsTimeStampCurrent(const char* key, const PolicyDevice* device) {
  ScopedLock lock(*this);
  if (hasDesktopPolicySet_) return false;
  RegKey stamp(win::HKEY_CURRENT_USER, TimeStampKey(key, device).c_str(), false, win::KEY_READ);
  std::string stored;
  if (stamp.Handle() == nullptr || !stamp.QueryString("TimeStamp", &stored)) return false;
  if (stored.size() > kMaxStoredTimeStamp) return false;
  // An empty stored stamp never counts as current; otherwise it would equal the empty timeStamp_
  // of a policy that has none.
  return !stored.empty() && stored == timeStamp_;
}

bool CPolicyManager::IsRuleCurrent(const char* key, const PolicyDevice* device, int, const char* ruleName) {
  ScopedLock lock(*this);
  if (hasDesktopPolicySet_) return false;
  RegKey stamp(win::HKEY_CURRENT_USER, TimeStampKey(key, device).c_str(), false, win::KEY_READ);
  std::string stored;
  if (stamp.Handle() == nullptr || !stamp.QueryString("TimeStamp", &stored)) return false;
  stored = CutTo(stored, kMaxRuleTimeStamp - 1);
  const PolicyRule* rule = Find(ruleName);
  if (stored.empty() || rule == nullptr) return false;
  // For a rule in the "Default" group any stored stamp is enough, even one from a different
  // policy; a rule in another group needs the stamp of the loaded policy.
  return strcasecmp(rule->group.c_str(), "Default") == 0 || stored == timeStamp_;
}

// Writes an 8-byte head with the policy number highest byte first, then the packet. Number 5 gives
// 04 10 00 00 00 05 03 00. Without a packet the head alone is written and counts as success. After
// a failure `out` may already hold the head.
bool BuildPolicyStream(const uint8_t* packet, uint32_t length, uint32_t number, ByteStream* out) {
  if (out == nullptr) return false;
  const uint8_t head[] = {0x04,
                          0x10,
                          static_cast<uint8_t>(number >> 24),
                          static_cast<uint8_t>(number >> 16),
                          static_cast<uint8_t>(number >> 8),
                          static_cast<uint8_t>(number),
                          0x03,
                          0x00};
  bool ok = out->Write(head, sizeof head) == static_cast<int32_t>(sizeof head);
  if (ok && packet != nullptr && length != 0) {
    // Write takes a signed 32-bit count, so the length is checked before it is cast. A short write
    // is a failure.
    ok = length <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) &&
         out->Write(packet, static_cast<int32_t>(length)) == static_cast<int32_t>(length);
  }
  return ok;
}
