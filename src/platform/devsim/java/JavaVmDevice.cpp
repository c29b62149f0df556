/*
 * Answers the Java command frames of a simulated device. OnFrame takes one frame, first settles a
 * transfer in progress, then looks for a scripted answer and last runs the command against state_.
 * Answers pass through Reply, which remembers them, and Send, which numbers them and applies the
 * device's faults. Downloads and uploads span several frames, with transfer_, data_ and position_
 * or expected_ carrying them from one call of OnFrame to the next. Apart from this, a journal
 * shared by the process and guarded by its own lock records frames by device name.
 */
#include "platform/devsim/java/JavaVmDevice.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/devsim/desktop/DeviceDataEffects.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace devsim {

namespace {

constexpr uint32_t kMaxPayload = 2040;
// A handle takes 2 bytes, so 1020 of them fill a payload of 2040.
constexpr size_t kHandlesPerFrame = 1020;
constexpr uint8_t kDone = 100;
constexpr uint8_t kMore = 110;
constexpr uint8_t kUnknownCommand = 200;
constexpr uint8_t kNoSuchItem = 108;
constexpr uint8_t kFull = 106;
constexpr uint8_t kRefused = 109;
constexpr uint8_t kNotSupported = 113;

struct Journals {
  std::mutex lock;
  std::map<std::string, std::vector<JavaFrameRecord>> byDevice;
};

Journals& TheJournals() {
  // Never freed, so frames can still be recorded while the process shuts down.
  static Journals* journals = new Journals;
  return *journals;
}

// Numbers in frames have their high byte first, unlike those inside a cod.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A payload that is too short reads as 0, so a command sent without its handle looks up handle 0.
uint32_t Get16(const std::vector<uint8_t>& in) { return in.size() >= 2 ? (in[0] << 8) | in[1] : 0; }

uint32_t Get32(const std::vector<uint8_t>& in) {
  return in.size() >= 4 ? (static_cast<uint32_t>(in[0]) << 24) | (in[1] << 16) | (in[2] << 8) | in[3] : 0;
}

// Since i * 31 repeats every 256 bytes, i >> 9 shifts the pattern by one after each 512: with seed
// 0x46, byte 0 is 0x46 and byte 512 is 0x47.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 9));
  return out;
}

}  // namespace

void RegisterJavaFaultKinds() {
  for (const char* kind : {kFaultJavaAnswer, kFaultJavaRefuse, kFaultJavaOversize, kFaultJavaLengthPast,
                           kFaultJavaUnknown, kFaultJavaSilent, kFaultJavaDsrLost, kFaultJavaExtraHandles,
                           kFaultJavaLoadVerdict, kFaultJavaDeleteVerdict})
    RegisterFaultKind(kind);
}

std::vector<JavaFrameRecord> JavaFrameJournal(const std::string& deviceName) {
  Journals& j = TheJournals();
  std::lock_guard<std::mutex> hold(j.lock);
  // Returns a copy, which the caller can read without the lock while new frames come in.
  return j.byDevice[deviceName];
}

void ClearJavaFrameJournal(const std::string& deviceName) {
  Journals& j = TheJournals();
  std::lock_guard<std::mutex> hold(j.lock);
  j.byDevice.erase(deviceName);
}

void RecordJavaFrame(SimulatedDevice& device, const JavaFrameRecord& record) {
  {
    // The lock covers only the journal entry and is released before the event log is written. The
    // journal takes every frame, also those the log leaves out.
    Journals& j = TheJournals();
    std::lock_guard<std::mutex> hold(j.lock);
    j.byDevice[device.Name()].push_back(record);
  }
  // Data chunks stay out of the event log: a transfer has thousands.
  bool chunk = (record.command == 104 || record.command == kMore || record.command == kDone) && record.length > 64;
  if (!chunk)
    device.LogEvent(std::string("java ") + (record.toHost ? "-> " : "<- ") + std::to_string(record.command) + "/" +
                    std::to_string(record.subCommand) + " length " + std::to_string(record.length) +
                    (record.checkValueRight ? "" : " bad check value"));
}

JavaVmDevice::JavaVmDevice(SimulatedDevice& device, JavaFrameOutput& output)
    : device_(device), output_(output), state_(device.Name()) {}

// True when a frame with this payload went out, even one damaged by a fault; false when it was
// withheld or a refusal took its place. NextChunk relies on this to know whether to move on.
bool JavaVmDevice::Send(uint8_t code, const std::vector<uint8_t>& payload) {
  // Withheld and refused replies use up a number too, so a fault that names reply 3 means the
  // third attempt, not the third frame delivered.
  uint64_t number = ++replies_;
  FaultSet& faults = device_.Faults();
  auto names = [&](const char* kind) {
    auto f = faults.Find(kMorrowkitChannelName, kind);
    return f && f->Names(static_cast<int64_t>(number));
  };
  bool delivered = false;
  if (names(kFaultJavaSilent) || names(kFaultDrop)) {
    device_.LogEvent("java reply " + std::to_string(number) + " withheld");
  } else if (names(kFaultJavaRefuse)) {
    output_.SendFrame(0, 4, {}, 0, false);
  } else {
    delivered = true;
    std::vector<uint8_t> body = payload;
    uint8_t sent = names(kFaultJavaUnknown) ? 250 : code;
    // One byte more than a payload may hold, whatever the length of the real answer.
    if (names(kFaultJavaOversize)) body.resize(kMaxPayload + 1, 0x5A);
    uint16_t declared = static_cast<uint16_t>(body.size());
    // Only the declared length grows, by 8; the bytes sent stay the same.
    if (names(kFaultJavaLengthPast)) declared = static_cast<uint16_t>(declared + 8);
    output_.SendFrame(sent, 0, body, declared, names(kFaultCorruptCrc));
  }
  // Not tied to one reply: from the given number on, the line is left after each reply, also after
  // a withheld one.
  if (auto lost = faults.Find(kMorrowkitChannelName, kFaultJavaDsrLost);
      lost && !lost->args.empty() && number >= static_cast<uint64_t>(lost->args[0]))
    output_.LeaveLine();
  return delivered;
}

void JavaVmDevice::Answer(uint8_t code, std::vector<uint8_t> payload) { Reply(code, std::move(payload)); }

bool JavaVmDevice::Reply(uint8_t code, std::vector<uint8_t> payload) {
  // Saved before sending, so the answer can be repeated from OnFrame when the host refuses it
  // during a download.
  lastCode_ = code;
  lastPayload_ = payload;
  return Send(code, payload);
}

// Looks for the command in the script and counts each use. The args 113, 109, 2 answer the first
// two frames of command 113 with 109; from the third on the real answer is given.
bool JavaVmDevice::ScriptedAnswer(uint8_t command, uint8_t* code) {
  auto f = device_.Faults().Find(kMorrowkitChannelName, kFaultJavaAnswer);
  if (!f) return false;
  if (f->args != answerScript_) {  // a new script counts afresh
    answerScript_ = f->args;
    answersGiven_.clear();
  }
  // Several answers may be scripted: the faults file keeps one line per
  // kind and channel, so the line holds (command, code, times) triples.
  for (size_t i = 0; i + 1 < f->args.size(); i += 3) {
    if (f->args[i] != command) continue;
    // A missing or zero count means no limit. Only the last triple can leave its count out, as the
    // loop moves on by three.
    int64_t times = i + 2 < f->args.size() ? f->args[i + 2] : 0;
    int64_t& given = answersGiven_[command];
    if (times > 0 && given >= times) return false;
    ++given;
    *code = static_cast<uint8_t>(f->args[i + 1]);
    return true;
  }
  return false;
}

// The args are pairs of key and code, and the first pair with the key wins. Unlike scripted
// answers these are not counted, so the same key gets the same verdict each time.
bool JavaVmDevice::PairVerdict(const char* kind, int64_t key, uint8_t* code) const {
  auto f = device_.Faults().Find(kMorrowkitChannelName, kind);
  if (!f) return false;
  for (size_t i = 0; i + 1 < f->args.size(); i += 2) {
    if (f->args[i] != key) continue;
    *code = static_cast<uint8_t>(f->args[i + 1]);
    return true;
  }
  return false;
}

// Sends only the opening answer, usually the size; the data waits in data_ until the host asks for
// it with command 104.
void JavaVmDevice::StartDownload(uint8_t command, std::vector<uint8_t> data, std::vector<uint8_t> firstPayload) {
  transfer_ = Transfer::Download;
  transferCommand_ = command;
  data_ = std::move(data);
  position_ = 0;
  Reply(kDone, std::move(firstPayload));
}

void JavaVmDevice::NextChunk() {
  size_t left = data_.size() - position_;
  size_t chunk = std::min<size_t>(left, kMaxPayload);
  std::vector<uint8_t> payload(data_.begin() + static_cast<std::ptrdiff_t>(position_),
                               data_.begin() + static_cast<std::ptrdiff_t>(position_ + chunk));
  // 5000 bytes go out as 2040 and 2040 with kMore and 920 with kDone. Data that fills its last
  // frame gets no empty frame after it, while empty data is one empty frame with kDone.
  bool last = position_ + chunk == data_.size();
  // A chunk the host never got (refused or withheld in its place) is due
  // again at its next request.
  if (!Reply(last ? kDone : kMore, std::move(payload))) return;
  position_ += chunk;
  if (last) transfer_ = Transfer::None;
}

// Called with no transfer open, since OnFrame has ended any earlier one; the two early answers
// therefore leave the device idle.
void JavaVmDevice::StartUpload(uint8_t command, uint8_t subCommand, uint32_t size) {
  transferCommand_ = command;
  transferSub_ = subCommand;
  expected_ = size;
  data_.clear();
  // Checked against the announced size, so the host learns that there is no room before it sends a
  // chunk.
  if (command == 103 && state_.StoredBytes() + size > state_.Capacity()) return Answer(kFull);
  if (command == 133 && device_.Identity().javaNoGroups) return Answer(kNotSupported);
  // Accepts the announcement. The upload gets a second verdict once its bytes are complete; with
  // size 0 there is none, and this stays the only answer.
  Reply(kDone);
  if (size > 0) transfer_ = Transfer::Upload;
  else FinishUpload();
}

void JavaVmDevice::TakeChunk(const std::vector<uint8_t>& chunk) {
  data_.insert(data_.end(), chunk.begin(), chunk.end());
  // Chunks before the last are acknowledged here, and the last is answered by FinishUpload alone.
  // Of 3000 bytes sent as 2040 and 960, the first chunk gets kDone and the second the verdict.
  if (data_.size() < expected_) return Answer(kDone);
  transfer_ = Transfer::None;
  FinishUpload();
}

void JavaVmDevice::FinishUpload() {
  if (transferCommand_ == 103) {
    uint8_t verdict = kDone;
    uint16_t handle = 0;
    if (expected_ == 0) return;
    // Counts from 1 and includes refused uploads; this number is the key of the load verdicts.
    ++codUploads_;
    // A verdict for this upload's number goes before a scripted answer for command 103. If the one
    // found is kDone, the cod is still stored, and may still be refused as no cod.
    if ((PairVerdict(kFaultJavaLoadVerdict, codUploads_, &verdict) || ScriptedAnswer(103, &verdict)) &&
        verdict != kDone) {
      device_.LogEvent("java load refused with " + std::to_string(verdict));
    } else if (!state_.StoreCod(data_, transferSub_ == 17 ? 2 : 0, &handle)) {
      verdict = kRefused;
      device_.LogEvent("java load refused: not a cod");
    } else {
      device_.LogEvent("java module stored as " + std::to_string(handle));
    }
    Reply(verdict);
  } else if (transferCommand_ == 133) {
    if (expected_ == 0) return;
    uint16_t handle = 0;
    if (!state_.StoreGroup(data_, &handle)) {
      device_.LogEvent("java group record refused: wrong magic or check value");
      return Answer(kRefused);
    }
    Reply(kDone);
  } else if (expected_ > 0) {
    // Uploads of command 138 end here: their bytes are acknowledged and dropped.
    Reply(kDone);
  }
  data_.clear();
}

void JavaVmDevice::HandleList(std::vector<uint16_t> handles) {
  if (auto extra = device_.Faults().Find(kMorrowkitChannelName, kFaultJavaExtraHandles); extra && !extra->args.empty())
    for (int64_t i = 0; i < extra->args[0]; ++i) handles.push_back(static_cast<uint16_t>(0xF000 + i));
  // The loop runs at least once, so an empty list still gets its one frame with kDone. The frames
  // follow each other without a request from the host: 1500 handles go out as 1020 with kMore and
  // 480 with kDone.
  size_t at = 0;
  do {
    size_t count = std::min(handles.size() - at, kHandlesPerFrame);
    std::vector<uint8_t> payload;
    for (size_t i = 0; i < count; ++i) Put16(payload, handles[at + i]);
    at += count;
    Reply(at == handles.size() ? kDone : kMore, std::move(payload));
  } while (at < handles.size());
}

std::vector<uint8_t> JavaVmDevice::DeviceInfo() const {
  DeviceIdentity id = device_.Identity();
  std::string waf = state_.Setting("waf-mask");
  // The stored setting replaces the identity's mask once one has been written by the commands that
  // change it.
  uint32_t mask = waf.empty() ? id.wafMask : static_cast<uint32_t>(std::strtoul(waf.c_str(), nullptr, 10));
  std::vector<uint8_t> info;
  for (uint32_t v : {id.hardwareId, id.pin, id.osVersion, id.vmVersion, id.radioId, id.vendorId.value_or(0xFFFFFFFEu),
                     mask ? 1u : 0u, mask})
    Put32(info, v);
  // The eight fields take 32 bytes, and a shorter length cuts them from the end: 16 leaves the
  // hardware id, the pin and the OS and VM versions.
  info.resize(std::clamp<uint32_t>(id.javaInfoLength, 16, 32));
  return info;
}

std::vector<uint8_t> JavaVmDevice::ModuleInfo(const JavaModule& module, bool longForm) const {
  std::vector<uint8_t> out;
  // The size field has 16 bits and stops at 65535. The long form adds the full size at the end, so
  // a module of 70000 bytes shows 65535 here and 70000 there.
  Put16(out, static_cast<uint32_t>(std::min<size_t>(module.bytes.size(), 0xFFFF)));
  Put32(out, module.facts.created);
  std::string name = module.facts.name.substr(0, 127), version = module.facts.version.substr(0, 63);
  Put16(out, static_cast<uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  Put16(out, static_cast<uint32_t>(version.size()));
  out.insert(out.end(), version.begin(), version.end());
  if (longForm) {
    Put32(out, static_cast<uint32_t>(module.bytes.size()));
    Put32(out, module.flags);
  }
  return out;
}

void JavaVmDevice::OnFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload) {
  if (command == 122) {  // the host gave up the transfer: nothing is kept, nothing answered
    if (transfer_ != Transfer::None) device_.LogEvent("java transfer cancelled");
    transfer_ = Transfer::None;
    data_.clear();
    return;
  }
  if (transfer_ == Transfer::Download) {
    if (command == 104) return NextChunk();
    if (command == 0) {  // refused by the host: again
      Send(lastCode_, lastPayload_);
      return;
    }
    // Another command ends the download without a word and is then handled like any other.
    transfer_ = Transfer::None;
  } else if (transfer_ == Transfer::Upload) {
    if (command == 104) return TakeChunk(payload);
    // The bytes received so far are dropped, and the new command is handled below.
    transfer_ = Transfer::None;
    data_.clear();
  } else if (command == 0) {
    return;  // a refusal outside a download: the host gave up that frame
  }
  uint8_t scripted = 0;
  // A scripted answer replaces the whole command, so nothing in the state changes. Command 103 is
  // left out because its scripted answer is given after the upload, in FinishUpload.
  if (command != 103 && ScriptedAnswer(command, &scripted)) return Answer(scripted);

  // The payload is read both as a handle and as text up front; each case uses the form that its
  // command carries.
  uint16_t handle = static_cast<uint16_t>(Get16(payload));
  std::string text(payload.begin(), payload.end());
  switch (command) {
    case 103:
      return StartUpload(103, subCommand, Get32(payload));
    case 133:
      return StartUpload(133, 0, Get32(payload));
    case 138: {
      size_t a = text.find('\0'), b = a == std::string::npos ? a : text.find('\0', a + 1);
      // Two NUL-terminated texts and a 4-byte size are needed. With "ab" and "cd" the NULs are at
      // 2 and 5, so the payload must have at least 10 bytes.
      if (b == std::string::npos || b + 5 > payload.size()) return Answer(kRefused);
      std::vector<uint8_t> size(payload.begin() + static_cast<std::ptrdiff_t>(b + 1), payload.end());
      return StartUpload(138, 0, Get32(size));
    }
    case 113:
      return Answer(kDone, DeviceInfo());
    case 120:
      return Answer(kDone, state_.OsMetrics());
    case 121:
      return Answer(kDone, device_.BootromMetrics());
    case 115: {
      std::vector<uint8_t> out;
      Put32(out, static_cast<uint32_t>(state_.EventLog().size()));
      return Answer(kDone, out);
    }
    case 116: {
      std::vector<std::string> log = state_.EventLog();
      // Here the number is a position in the event log, counted from 0.
      if (handle >= log.size()) return Answer(kNoSuchItem);
      std::vector<uint8_t> out;
      Put16(out, static_cast<uint32_t>(log[handle].size()));
      out.insert(out.end(), log[handle].begin(), log[handle].end());
      return Answer(kDone, out);
    }
    case 109: {
      std::vector<uint16_t> handles;
      for (const JavaModule& m : state_.Modules()) handles.push_back(m.handle);
      return HandleList(handles);
    }
    case 130: {
      std::vector<uint16_t> handles;
      for (const JavaGroup& g : state_.Groups()) handles.push_back(g.handle);
      return HandleList(handles);
    }
    case 127: {
      if (!state_.FindModule(handle)) return Answer(kNoSuchItem);
      return HandleList(state_.SiblingSet(handle));
    }
    case 110:
    case 125: {
      const JavaModule* m = state_.FindModule(handle);
      if (!m) return Answer(kNoSuchItem);
      return Answer(kDone, ModuleInfo(*m, command == 110));
    }
    case 111: {
      const JavaModule* m = state_.FindModule(handle);
      if (!m) return Answer(kNoSuchItem);
      std::vector<uint8_t> out;
      for (const std::string& d : m->facts.dependencies) {
        out.insert(out.end(), d.begin(), d.end());
        out.push_back(0);
      }
      // The names are separated by NULs, with none after the last; a module without dependencies
      // gives an empty payload.
      if (!out.empty()) out.pop_back();
      return Answer(kDone, out);
    }
    case 128: {
      const JavaModule* m = state_.FindModuleByName(text);
      // An unknown name is answered 105, an unknown handle kNoSuchItem.
      if (!m) return Answer(105);
      std::vector<uint8_t> out;
      Put16(out, m->handle);
      return Answer(kDone, out);
    }
    case 131: {
      for (const JavaGroup& g : state_.Groups()) {
        if (g.name != text) continue;
        std::vector<uint8_t> out;
        Put16(out, g.handle);
        return Answer(kDone, out);
      }
      return Answer(105);
    }
    case 105:
    case 123: {
      uint8_t verdict = kDone;
      // A verdict other than kDone is given before the module is touched, so it stays on the
      // device.
      if (PairVerdict(kFaultJavaDeleteVerdict, handle, &verdict) && verdict != kDone) return Answer(verdict);
      return Answer(state_.DeleteModule(handle) ? kDone : kNoSuchItem);
    }
    case 106:
      state_.DeleteAllModules();
      return Answer(kDone);
    case 107:
      // The persistent store goes with the application data.
      state_.SetSetting("purged", "yes");
      PurgeDeviceData(device_.Name());
      return Answer(kDone);
    case 112:
      state_.SetSetting("debug", !payload.empty() && payload[0] ? "on" : "off");
      return Answer(kDone);
    case 124:
      state_.SetSetting("time", std::to_string(Get32(payload)));
      return Answer(kDone);
    case 126: {
      const JavaModule* m = state_.FindModule(handle);
      if (!m) return Answer(kNoSuchItem);
      std::vector<uint8_t> first;
      Put32(first, static_cast<uint32_t>(m->bytes.size()));
      return StartDownload(126, m->bytes, first);
    }
    case 132: {
      for (const JavaGroup& g : state_.Groups()) {
        if (g.handle != handle) continue;
        std::vector<uint8_t> first;
        Put32(first, static_cast<uint32_t>(g.record.size()));
        return StartDownload(132, g.record, first);
      }
      return Answer(kNoSuchItem);
    }
    case 134:
      return Answer(state_.DeleteGroup(handle) ? kDone : kNoSuchItem);
    case 135: {
      uint32_t display = Get32(payload);
      if (display > 2) return Answer(121);
      std::vector<uint8_t> screen = state_.Screen(), first;
      Put32(first, static_cast<uint32_t>(screen.size()));
      // After the 4-byte size come four 16-bit numbers, so the opening answer has 12 bytes.
      for (uint32_t v : {display, static_cast<uint32_t>(state_.ScreenWidth()), static_cast<uint32_t>(state_.ScreenHeight()),
                         static_cast<uint32_t>(state_.ScreenBitsPerPixel())})
        Put16(first, v);
      return StartDownload(135, std::move(screen), first);
    }
    case 146: {
      std::vector<uint8_t> block = Pattern(5000, 0x46), first;
      Put32(first, static_cast<uint32_t>(block.size()));
      return StartDownload(146, std::move(block), first);
    }
    case 147:
      // The opening answer is empty here, so the host learns the end only from the last chunk's
      // kDone: 2040, 2040 and 420 bytes.
      return StartDownload(147, Pattern(4500, 0x47), {});
    case 143:
    case 144: {
      uint32_t mask = Get32(payload);
      // A device that wants confirmation only remembers the request and answers kNotSupported;
      // command 129 applies it later. Other devices fall through and apply it at once.
      if (device_.Identity().javaWafConfirm) {
        pendingWaf_ = command;
        pendingMask_ = mask;
        return Answer(kNotSupported);
      }
      pendingWaf_ = command;
      pendingMask_ = mask;
      [[fallthrough]];
    }
    case 129: {
      if (pendingWaf_ == 0) return Answer(kRefused);
      std::string current = state_.Setting("waf-mask");
      uint32_t mask = current.empty() ? device_.Identity().wafMask : static_cast<uint32_t>(std::strtoul(current.c_str(), nullptr, 10));
      // For command 129 its own payload decides between setting and clearing; without
      // confirmation, 143 sets the bits and 144 clears them.
      bool activate = command == 129 ? Get32(payload) != 0 : pendingWaf_ == 143;
      // With a current mask of 5 and a pending 6, setting gives 7 and clearing gives 1.
      mask = activate ? (mask | pendingMask_) : (mask & ~pendingMask_);
      state_.SetSetting("waf-mask", std::to_string(mask));
      // The request is used up, so another 129 without a new 143 or 144 is refused.
      pendingWaf_ = 0;
      return Answer(kDone);
    }
    case 145:
      state_.DeleteAllModules();
      state_.SetSetting("reset-wanted", "yes");
      return Answer(kDone);
    case 141:
      // Answers 120 once after command 145 and kDone from then on, because asking clears the wish.
      if (state_.Setting("reset-wanted") == "yes") {
        state_.SetSetting("reset-wanted", "no");
        return Answer(120);
      }
      return Answer(kDone);
    case 136:
    case 137:
    case 139:
    case 140:
    case 142:
      // Acknowledged without any effect on the state.
      return Answer(kDone);
    default:
      return Answer(kUnknownCommand);
  }
}

}  // namespace devsim
