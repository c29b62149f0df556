// The device side of the device file transfer protocol: requests of a
// command line, header lines and a body of "Content-length" bytes, served
// from the device folder's "files/".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/dftp/DftpService.h"
#include "platform/devsim/dftp/DftpServiceState.h"
#include "platform/devsim/device/MassStorageFixture.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "platform/devsim/simulator/Simulator.h"

namespace fs = std::filesystem;

namespace devsim {

namespace {

// A request's header block longer than this is not one.
constexpr size_t kMaxHeaderBlock = 65536;
// Bodies above this are refused; the service keeps a body in memory.
constexpr uint64_t kMaxBody = 256ULL * 1024 * 1024;

// One parsed request. The path stays percent-encoded here; Resolve decodes it when a command needs
// a target.
struct Request {
  std::string command;
  std::string path;  // as sent
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* Header(const char* name) const;
};

// What a command hands to Reply. The default is a plain 200 without a body. The content is either
// held in body or named by file; when file is set, Reply ignores body, contentRange and error.
struct Answer {
  uint32_t status = 200;
  uint32_t error = 0;
  std::string contentType;
  std::string body;
  bool sendLength = false;  // a Content-length even for an empty body
  std::string contentRange;
  // A whole file as the body, read as it is sent rather than held.
  fs::path file;
  uint64_t fileLength = 0;
};

// The status goes into the answer's first line, the error into its "Error-details" header.
Answer Fail(uint32_t status, uint32_t error) {
  Answer a;
  a.status = status;
  a.error = error;
  return a;
}

Answer Xml(std::string body) {
  Answer a;
  a.contentType = "text/xml";
  a.body = std::move(body);
  return a;
}

// ASCII letters only, whatever the locale, so names that differ in the case of other letters stay
// different.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Names are matched without regard to case and the first of several equal headers wins. The
// pointer leads into the request's own list, so it lasts as long as that list is left alone.
const std::string* Request::Header(const char* name) const {
  const std::string wanted = Lower(name);
  for (const auto& [n, v] : headers)
    if (Lower(n) == wanted) return &v;
  return nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two-digit escapes only; false for a broken escape or a NUL.
bool DecodePath(const std::string& text, std::string* out) {
  // On failure the output may hold the part decoded so far, so callers must look at the result
  // first.
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // Both digits must be there: in "a%4" the escape starts at index 1, and 1 + 2 reaches the size
    // 3, so it is refused.
    if (i + 2 >= text.size()) return false;
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out->find('\0') == std::string::npos;
}

// The lead byte tells how many continuation bytes follow: 0xC3 shifted right by 5 is 6, so one
// more byte; 0xE2 shifted by 4 is 14, so two. A stray continuation byte such as 0x80 fits no case
// and gets 99.
bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 99;
    // The index i + n is that of the sequence's last byte, so a sequence cut off by the end of the
    // text fails before it is read.
    if (n == 99 || i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

// Quotes are escaped too, because EncryptionMode puts the result inside a double-quoted attribute.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Element(const char* name, const std::string& value) {
  return std::string("<") + name + ">" + XmlText(value) + "</" + name + ">";
}

bool ParseNumber(const std::string& text, uint64_t* value) {
  // Nineteen digits at most: the largest such number, 9999999999999999999, still fits 64 bits, so
  // stoull cannot throw. Signs and blanks are refused as well.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stoull(text);
  return true;
}

// "bytes=first-last".
bool ParseRange(std::string text, uint64_t* first, uint64_t* last) {
  // Both ends are inclusive, so "bytes=0-99" means 100 bytes. Open forms such as "bytes=5-" fail,
  // since ParseNumber refuses empty text.
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  text = text.substr(start);
  if (text.compare(0, 6, "bytes=") != 0) return false;
  const size_t dash = text.find('-', 6);
  return dash != std::string::npos && ParseNumber(text.substr(6, dash - 6), first) &&
         ParseNumber(text.substr(dash + 1), last) && *first <= *last;
}

// What lstat says about a path itself. A symbolic link is reported as a link, never as the thing
// it points to, which lets callers refuse it.
struct FileInfo {
  bool exists = false;
  bool directory = false;
  bool link = false;
  uint64_t size = 0;
  int64_t modified = 0;
};

FileInfo Inspect(const fs::path& path) {
  FileInfo info;
  struct stat st;
  // Any failure of lstat, not just a missing file, reads as "does not exist".
  if (::lstat(path.c_str(), &st) != 0) return info;
  info.exists = true;
  info.link = S_ISLNK(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  info.modified = static_cast<int64_t>(st.st_mtime);
  return info;
}

// Adds up the file sizes by walking the whole tree anew on each call. Directories and links count
// nothing, a missing folder gives 0, and an error on the way ends the walk with the sum so far.
uint64_t UsedBytes(const fs::path& folder) {
  uint64_t used = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    FileInfo info = Inspect(it->path());
    if (info.exists && !info.directory && !info.link) used += info.size;
  }
  return used;
}

// A decoded device path resolved below files/.
struct Target {
  // Points into config_.roots, so a Target must not outlive the configuration it was resolved
  // with.
  const DftpRoot* root = nullptr;
  fs::path rootFolder;
  fs::path path;
  std::string devicePath;  // "/" and the components as found
  bool isRoot = false;
  FileInfo info;
};

// Serves one channel. OnPacket collects bytes, Process cuts requests out of them, Handle picks the
// command, and Reply turns its Answer into packets. Attribute and mass-storage records live in
// maps that are read from "dftp-state" on open and written back after each change.
class DftpPersonality : public Personality, public DftpPersonalityHandle {
 public:
  explicit DftpPersonality(SimulatedDevice& device) : device_(device) {}

  void OnOpen(ChannelContext& channel) override {
    channel_ = &channel;
    // The configuration and the records are read again on each open, so changes to the files on
    // disk take effect with the next channel. The object registers itself last, once its state is
    // ready for notifications.
    config_ = ReadDftpConfig(device_.Name());
    files_ = DftpFilesFolder(device_.Name());
    LoadState();
    SetDftpChannelPersonality(device_.Name(), this);
  }

  void OnClose(ChannelContext&) override {
    // Unregistered first, so that the device's name no longer leads to an object without a
    // channel.
    SetDftpChannelPersonality(device_.Name(), nullptr);
    channel_ = nullptr;
  }

  void OnPacket(ChannelContext& channel, const Packet& packet) override {
    // Packet borders mean nothing to the protocol: a request may be spread over several packets,
    // and one packet may carry several requests.
    in_.append(reinterpret_cast<const char*>(packet.bytes.data()), packet.bytes.size());
    Process(channel);
  }

  void SendNotification(const std::string& encodedPath, const std::string& version) override {
    // Without an open channel the notification is dropped, not queued.
    if (!channel_) return;
    Send(*channel_, "UPDATE " + encodedPath + " DFTP/" + (version.empty() ? config_.version : version) + "\r\n\r\n");
  }

 private:
  // Runs until the buffer holds no complete request. haveHeader_ tells the two waiting states
  // apart: looking for the blank line that ends a header block, or waiting for the body that the
  // parsed header announced.
  void Process(ChannelContext& channel) {
    for (;;) {
      if (!haveHeader_) {
        const size_t end = in_.find("\r\n\r\n");
        if (end == std::string::npos) {
          // Without this limit, input that never has a blank line would pile up in memory. No
          // request was parsed, so the failure is answered for an empty one.
          if (in_.size() > kMaxHeaderBlock) {
            in_.clear();
            Reply(channel, Request(), Fail(400, kDftpBadRequest), "oversized header block");
          }
          return;
        }
        const std::string block = in_.substr(0, end);
        in_.erase(0, end + 4);
        // An answer begins with the protocol name, while a request has it at the end of its first
        // line, so the first five bytes tell them apart.
        if (block.compare(0, 5, "DFTP/") == 0) {
          // The host's answer to a notification.
          RecordDftpHostAnswer(device_.Name(), block.substr(0, block.find("\r\n")));
          continue;
        }
        request_ = Request();
        if (!ParseHeaderBlock(block, &request_, &bodyLength_)) {
          Reply(channel, request_, Fail(400, kDftpBadRequest), "malformed request");
          continue;
        }
        haveHeader_ = true;
      }
      // The parsed header is kept while the body is incomplete, and the next packet resumes here.
      // A body length of 0 passes at once.
      if (in_.size() < bodyLength_) return;
      request_.body = in_.substr(0, bodyLength_);
      in_.erase(0, bodyLength_);
      haveHeader_ = false;
      Answer answer = Handle(request_);
      // The device leaves only if Handle saw a forced switch, the command succeeded and the
      // configuration asks for a reattach.
      const bool leaving = forcedSwitch_ && answer.status == 200 && config_.reattachAfter != kReattachNone;
      // Cleared here because Handle returns early for many commands without touching the flag,
      // which would otherwise apply to the next request.
      forcedSwitch_ = false;
      if (dropBeforeAnswer_) {
        // The device switches away without a word.
        dropBeforeAnswer_ = false;
        device_.LogEvent("dftp: channel closed unanswered");
        // Requests that arrived behind this one are dropped with the channel.
        in_.clear();
        // A forced switch that failed, for an unknown root say, still goes unanswered, but then
        // just the channel closes and the device stays.
        if (leaving) {
          LeaveForMassStorage(false);
        } else {
          channel.CloseFromDevice();
        }
        return;
      }
      // Gone from the bus before the host reads the answer, which still
      // arrives.
      if (leaving) LeaveForMassStorage(true);
      Reply(channel, request_, std::move(answer), "");
    }
  }

  static bool ParseHeaderBlock(const std::string& block, Request* request, uint64_t* bodyLength) {
    *bodyLength = 0;
    std::vector<std::string> lines;
    for (size_t at = 0;;) {
      // The last line has no line end of its own, so it is taken up to the end of the block. That
      // also means there is at least one line, which makes lines[0] valid.
      const size_t eol = block.find("\r\n", at);
      lines.push_back(block.substr(at, eol == std::string::npos ? std::string::npos : eol - at));
      if (eol == std::string::npos) break;
      at = eol + 2;
    }
    const std::string& line = lines[0];
    const size_t blank = line.find(' ');
    // Searched from the right, so the path may contain blanks: "GET /store/a b DFTP/1.0" gives the
    // path "/store/a b" and the version "1.0". In "GETENCMODE DFTP/1.0" both searches find the
    // same blank, and the path is empty.
    const size_t marker = line.rfind(" DFTP/");
    if (blank == std::string::npos || marker == std::string::npos || marker < blank) return false;
    request->command = line.substr(0, blank);
    request->path = marker > blank ? line.substr(blank + 1, marker - blank - 1) : "";
    request->version = line.substr(marker + 6);
    for (size_t i = 1; i < lines.size(); ++i) {
      const size_t colon = lines[i].find(':');
      if (colon == std::string::npos || colon == 0) return false;
      // Blanks before the value are skipped; those after it are kept.
      size_t value = lines[i].find_first_not_of(' ', colon + 1);
      request->headers.emplace_back(lines[i].substr(0, colon),
                                    value == std::string::npos ? "" : lines[i].substr(value));
    }
    if (const std::string* length = request->Header("Content-length")) {
      // Without the header the body length stays 0. The limit is checked before any of the body is
      // waited for.
      if (!ParseNumber(*length, bodyLength) || *bodyLength > kMaxBody) return false;
    }
    return true;
  }

  // Logs failures, then sends either a test's replacement or the real answer. The reason text goes
  // to the log alone; the host sees just the status and the error number.
  void Reply(ChannelContext& channel, const Request& request, Answer answer, const char* why) {
    if (answer.status != 200) {
      device_.LogEvent("dftp: " + std::to_string(answer.status) + " " + std::to_string(answer.error) + " " +
                       request.command + " " + request.path + (why[0] ? std::string(" (") + why + ")" : ""));
    }
    DftpTestState test = TakeDftpTestState(device_.Name(), true);
    // A replacement is sent byte for byte in place of the answer. The command has already run by
    // now, so its effects stay.
    if (!test.replacements.empty()) {
      Send(channel, test.replacements.front());
      return;
    }
    std::string text = "DFTP/" + config_.version + " " + std::to_string(answer.status) + "\r\n";
    if (!answer.contentType.empty()) text += "Content-type: " + answer.contentType + "\r\n";
    // The length sent is the one noted when the request was handled; SendFile keeps to it whatever
    // happens to the file.
    if (!answer.file.empty()) {
      text += "Content-length: " + std::to_string(answer.fileLength) + "\r\n\r\n";
      SendFile(channel, std::move(text), answer.file, answer.fileLength);
      return;
    }
    // An empty body gets a length only when asked for, as a GET of an empty range result does;
    // other empty answers go without the header.
    if (!answer.body.empty() || answer.sendLength) text += "Content-length: " + std::to_string(answer.body.size()) + "\r\n";
    if (!answer.contentRange.empty()) text += "Content-range: " + answer.contentRange + "\r\n";
    if (answer.status != 200) text += "Error-details: " + std::to_string(answer.error) + "\r\n";
    text += "\r\n";
    text += answer.body;
    Send(channel, text);
  }

  // Cuts the bytes into packets of at most one piece: a test's size first, else the device's mru,
  // else everything at once. With a piece of 400, 1000 bytes go out as 400, 400 and 200.
  void Send(ChannelContext& channel, const std::string& bytes) {
    size_t piece = TakeDftpTestState(device_.Name(), false).piece;
    if (piece == 0) piece = device_.Identity().mru;
    if (piece == 0) piece = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += piece) {
      Packet packet;
      const size_t n = std::min(piece, bytes.size() - at);
      packet.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      // A packet that is not taken ends the answer; the rest is not tried.
      if (!channel.SendToHost(std::move(packet))) return;
    }
  }

  // The head, then the file's bytes, in the same packets Send would make of
  // both together. A file that shrank meanwhile is padded with zero bytes,
  // so the answer keeps its announced length.
  void SendFile(ChannelContext& channel, std::string head, const fs::path& file, uint64_t length) {
    size_t piece = TakeDftpTestState(device_.Name(), false).piece;
    if (piece == 0) piece = device_.Identity().mru;
    // A fixed size instead of the whole length, so that a large file is never held in memory at
    // once.
    if (piece == 0) piece = 65536;
    // If the open fails, the loop still runs and the announced length is filled with zero bytes,
    // since the head has already promised it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    uint64_t left = length;
    size_t headAt = 0;
    while (headAt < head.size() || left > 0) {
      Packet packet;
      // The first packet may mix both sources. With a piece of 100, a head of 60 and a file of 150
      // bytes, the packets carry 60 + 40, then 100, then 10.
      const size_t fromHead = std::min(piece, head.size() - headAt);
      packet.bytes.assign(head.begin() + static_cast<std::ptrdiff_t>(headAt),
                          head.begin() + static_cast<std::ptrdiff_t>(headAt + fromHead));
      headAt += fromHead;
      const size_t fromFile = static_cast<size_t>(std::min<uint64_t>(piece - fromHead, left));
      if (fromFile > 0) {
        // Zeroed before reading, so whatever a short read leaves open is already the padding.
        packet.bytes.resize(fromHead + fromFile, 0);
        size_t got = 0;
        while (fd >= 0 && got < fromFile) {
          const ssize_t n = ::read(fd, packet.bytes.data() + fromHead + got, fromFile - got);
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        // Counts the bytes sent, not those read, so the loop ends even when the file gives nothing
        // more.
        left -= fromFile;
      }
      if (!channel.SendToHost(std::move(packet))) break;
    }
    if (fd >= 0) ::close(fd);
  }

  // ---- paths ---------------------------------------------------------------------

  const DftpRoot* FindRoot(const std::string& name) const {
    // An exact name wins over one that differs in case, so two roots that differ only in case can
    // both be reached.
    for (const DftpRoot& root : config_.roots)
      if (root.name == name) return &root;
    for (const DftpRoot& root : config_.roots)
      if (Lower(root.name) == Lower(name)) return &root;
    return nullptr;
  }

  // 0, or the failed answer's status (and *error).
  uint32_t Resolve(const std::string& encoded, bool mustExist, Target* target, uint32_t* error) const {
    // Walks the path one component at a time from the root's folder and checks each before
    // stepping into it. Decoding comes before splitting, so "%2E%2E" is refused just like "..",
    // and "%2F" separates components like a plain slash.
    std::string decoded;
    if (!DecodePath(encoded, &decoded) || !IsUtf8(decoded)) {
      *error = kDftpBadRequest;
      return 400;
    }
    std::vector<std::string> parts;
    std::stringstream split(decoded);
    for (std::string part; std::getline(split, part, '/');) {
      // Repeated, leading and trailing slashes are ignored: "//store//a/" names the same thing as
      // "/store/a".
      if (part.empty()) continue;
      if (part == "." || part == "..") {
        *error = kDftpForbidden;
        return 403;
      }
      parts.push_back(part);
    }
    if (parts.empty() || !(target->root = FindRoot(parts[0]))) {
      *error = kDftpNotFound;
      return 404;
    }
    target->rootFolder = files_ / target->root->name;
    target->path = target->rootFolder;
    target->devicePath = "/" + target->root->name;
    // Links are refused at the root and at each component, so that a path cannot lead out of the
    // device's folder through one.
    if (Inspect(target->rootFolder).link) {
      *error = kDftpForbidden;
      return 403;
    }
    for (size_t i = 1; i < parts.size(); ++i) {
      std::string name = parts[i];
      // Lookup ignores case when the exact name is missing. The name found on disk replaces the
      // one sent, so devicePath carries the real spelling; if several match, the first one listed
      // is taken.
      if (!Inspect(target->path / name).exists) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(target->path, ec)) {
          const std::string candidate = entry.path().filename().string();
          if (Lower(candidate) == Lower(name)) {
            name = candidate;
            break;
          }
        }
      }
      // Looked up again, since the name may have been replaced just above.
      const FileInfo info = Inspect(target->path / name);
      if (info.link) {
        *error = kDftpForbidden;
        return 403;
      }
      const bool last = i + 1 == parts.size();
      // Only the last component may be missing, and only if the caller allows it. PUT and MKDIR
      // can thus name something new, but they never create the folders above it.
      if (!info.exists && (mustExist || !last)) {
        *error = kDftpNotFound;
        return 404;
      }
      if (!last && !info.directory) {
        *error = kDftpNotFound;
        return 404;
      }
      target->path /= name;
      target->devicePath += "/" + name;
    }
    target->isRoot = parts.size() == 1;
    target->info = Inspect(target->path);
    return 0;
  }

  // ---- records -------------------------------------------------------------------

  void LoadState() {
    // Emptied first, so that nothing from an earlier open survives when the file is missing.
    attributes_.clear();
    usbms_.clear();
    forced_.clear();
    mountDue_.clear();
    std::string text;
    if (!ReadWholeFile(DeviceFolderPath(device_.Name()) / "dftp-state", &text)) return;
    std::istringstream lines(text);
    std::string kind, key, value;
    // Each record is three words split at blanks, so no word may be empty or contain one; Key and
    // the "-" flag value see to that for attributes. Unknown kinds are skipped.
    while (lines >> kind >> key >> value) {
      if (kind == "attrib") attributes_[key] = value;
      if (kind == "usbms") usbms_[key] = value == "on";
      if (kind == "forced") forced_[key] = value == "yes";
      if (kind == "mountdue") mountDue_[key] = value == "never" ? UINT64_MAX : std::strtoull(value.c_str(), nullptr, 10);
    }
  }

  // Writes all records anew. Whatever form is used here must be one LoadState reads back, such as
  // "never" for UINT64_MAX.
  void SaveState() {
    std::string text;
    for (const auto& [path, flags] : attributes_) text += "attrib " + path + " " + flags + "\n";
    for (const auto& [root, on] : usbms_) text += "usbms " + root + " " + (on ? "on" : "off") + "\n";
    for (const auto& [root, yes] : forced_) {
      if (yes) text += "forced " + root + " yes\n";
    }
    for (const auto& [root, due] : mountDue_) {
      text += "mountdue " + root + " " + (due == UINT64_MAX ? std::string("never") : std::to_string(due)) + "\n";
    }
    WritePrivateFile(DeviceFolderPath(device_.Name()) / "dftp-state", text);
  }

  // Records are keyed by the device path in a form without blanks.
  static std::string Key(const std::string& devicePath) {
    std::string key;
    // Lowered first, so spellings that differ in case share a record: "/Store/My File" becomes
    // "/store/my%20file". The percent sign is escaped too, or a file really named "my%20file"
    // would get the same key.
    for (char c : Lower(devicePath)) {
      if (static_cast<unsigned char>(c) <= ' ' || c == '%') {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
        key += escape;
      } else {
        key += c;
      }
    }
    return key;
  }

  std::string Attributes(const Target& t) const {
    auto it = attributes_.find(Key(t.devicePath));
    // "-" stands for a record without flags and is reported as no attributes, the same as no
    // record.
    return it == attributes_.end() || it->second == "-" ? "" : it->second;
  }

  bool ReadOnly(const Target& t) const { return Attributes(t).find('R') != std::string::npos; }

  // ---- commands ------------------------------------------------------------------

  Answer Handle(const Request& r) {
    const std::string& c = r.command;
    std::string decoded;
    // Configured or test refusals are matched against the decoded path and come before the command
    // has any effect. A path that cannot be decoded skips them.
    if (DecodePath(r.path, &decoded)) {
      if (auto refusal = TakeDftpRefusal(device_.Name(), config_.refusals, c, decoded)) {
        return Fail(refusal->status, refusal->detail);
      }
    }
    if (c == "LIST") return List(r);
    if (c == "STAT") return Stat(r);
    if (c == "UPDATE") return Update(r);
    if (c == "GETENCMODE") return EncryptionMode();
    if (c == "GET") return Get(r);
    if (c == "PUT") return Put(r);
    if (c == "MOVE" || c == "COPY") return MoveOrCopy(r, c == "MOVE");
    if (c == "MKDIR") return MakeDirectory(r);
    if (c == "DELETE") return Delete(r);
    if (c == "USBMSFORCE" && config_.forceUsbms == "refuse") return Fail(403, kDftpForbidden);
    // The command is still carried out in this mode and its records are saved; Process then
    // withholds the answer.
    if (c == "USBMSFORCE" && config_.forceUsbms == "drop") dropBeforeAnswer_ = true;
    // Just a mark for Process, which decides about leaving the bus once it knows the status.
    forcedSwitch_ = c == "USBMSFORCE";
    if (c == "USBMSON" || c == "USBMSOFF" || c == "USBMSFORCE") return UsbMassStorage(r, c != "USBMSOFF");
    if (c == "USBMTP") {
      device_.LogEvent("dftp: USBMTP");
      return Answer();
    }
    if (c == "GETFSSTATE") return FileSystemState();
    return Fail(400, kDftpBadRequest);
  }

  std::string RootElement(const DftpRoot& root) const {
    std::string e = "<root>" + Element("name", root.name) + Element("totalsize", std::to_string(root.totalSize)) +
                    Element("usedsize", std::to_string(UsedBytes(files_ / root.name))) +
                    Element("maxfilesize", std::to_string(root.maxFileSize));
    // A negative supportms leaves the element out altogether, which differs from sending 0.
    if (root.supportms >= 0) e += Element("supportms", std::to_string(root.supportms));
    return e + "</root>";
  }

  // LIST passes the bare name here, STAT the full device path. Directories carry neither size nor
  // time.
  std::string EntryElement(const std::string& name, const FileInfo& info, const std::string& attrib) const {
    const char* kind = info.directory ? "directory" : "file";
    std::string e = std::string("<") + kind + ">" + Element("name", name);
    if (!info.directory) {
      e += Element("size", std::to_string(info.size)) + Element("lastmod", std::to_string(info.modified));
    }
    if (!attrib.empty()) e += Element("attrib", attrib);
    return e + "</" + kind + ">";
  }

  Answer List(const Request& r) {
    std::string decoded;
    // An empty path or one of slashes alone asks for the roots; Resolve would answer 404 for it.
    if (DecodePath(r.path, &decoded) && decoded.find_first_not_of('/') == std::string::npos) {
      std::string body = "<list>";
      for (const DftpRoot& root : config_.roots) body += RootElement(root);
      return Xml(body + "</list>");
    }
    Target t;
    uint32_t error = 0;
    if (uint32_t status = Resolve(r.path, true, &t, &error)) return Fail(status, error);
    if (!t.info.directory) return Fail(400, kDftpBadRequest);
    std::string body = "<list>" + Element("totalsize", std::to_string(t.root->totalSize)) +
                       Element("usedsize", std::to_string(UsedBytes(t.rootFolder)));
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(t.path, ec)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting keeps the answer the same from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // The copy serves just to look up the child's attributes by devicePath; its other fields
      // still describe the parent.
      Target child = t;
      child.devicePath += "/" + name;
      const FileInfo info = Inspect(t.path / name);
      // Left out because Resolve would refuse them anyway.
      if (info.link) continue;
      body += EntryElement(name, info, Attributes(child));
    }
    return Xml(body + "</list>");
  }

  Answer Stat(const Request& r) {
    Target t;
    uint32_t error = 0;
    if (uint32_t status = Resolve(r.path, true, &t, &error)) return Fail(status, error);
    return Xml(EntryElement(t.devicePath, t.info, Attributes(t)));
  }

  Answer Update(const Request& r) {
    const std::string* action = r.Header("Action-type");
    if (!action || *action != "SET_ATTRIBUTE") return Fail(400, kDftpBadRequest);
    Target t;
    uint32_t error = 0;
    if (uint32_t status = Resolve(r.path, true, &t, &error)) return Fail(status, error);
    std::string flags;
    // The body is searched as text, not parsed, so the spelling and the double quotes must match
    // exactly. Both settings together give "RH". The new flags replace the old ones, and a body
    // with neither clears them.
    if (r.body.find("canWrite=\"false\"") != std::string::npos) flags += 'R';
    if (r.body.find("isHidden=\"true\"") != std::string::npos) flags += 'H';
    attributes_[Key(t.devicePath)] = flags.empty() ? "-" : flags;
    SaveState();
    return Answer();
  }

  Answer EncryptionMode() const {
    std::string body = "<encryptionmode";
    if (!config_.encryptMedia.empty()) body += " encryptmedia=\"" + XmlText(config_.encryptMedia) + "\"";
    return Xml(body + ">" + std::to_string(config_.encrypted) + "</encryptionmode>");
  }

  Answer Get(const Request& r) {
    Target t;
    uint32_t error = 0;
    if (uint32_t status = Resolve(r.path, true, &t, &error)) return Fail(status, error);
    if (t.info.directory) return Fail(400, kDftpBadRequest);
    Answer a;
    a.contentType = "application/octet-stream";
    a.sendLength = true;
    if (!r.Header("Range")) {
      // Opened just to find out whether it can be: SendFile opens the file after the head is made,
      // when a 403 is no longer possible.
      const int fd = ::open(t.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return Fail(403, kDftpForbidden);
      ::close(fd);
      a.file = t.path;
      a.fileLength = t.info.size;
      return a;
    }
    const std::string* range = r.Header("Range");
    uint64_t first = 0, last = 0;
    // A start at or past the end is refused, which covers every range of an empty file. A late end
    // is cut instead: for 10 bytes, "bytes=4-99" yields 6 bytes and "bytes 4-9/10".
    if (!ParseRange(*range, &first, &last) || first >= t.info.size) return Fail(400, kDftpBadRequest);
    last = std::min<uint64_t>(last, t.info.size - 1);
    // Only the range is read: a ranged download asks once per piece.
    const int fd = ::open(t.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(403, kDftpForbidden);
    a.body.resize(static_cast<size_t>(last - first + 1));
    size_t got = 0;
    // One read may return less than asked, so it goes on until the range is full, the file ends or
    // an error occurs.
    while (got < a.body.size()) {
      const ssize_t n = ::pread(fd, a.body.data() + got, a.body.size() - got, static_cast<off_t>(first + got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    // If the file shrank meanwhile, the body and the range announced below follow what was really
    // read.
    a.body.resize(got);
    last = first + (got ? got - 1 : 0);
    a.contentRange = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(t.info.size);
    return a;
  }

  // Room on the target's root for the file to grow from `before` to `after`.
  uint32_t CheckSpace(const Target& t, uint64_t before, uint64_t after, uint32_t* error) const {
    // A maxFileSize of 0 means no limit per file.
    if (t.root->maxFileSize != 0 && after > t.root->maxFileSize) {
      *error = kDftpTooLarge;
      return 507;
    }
    const uint64_t used = UsedBytes(t.rootFolder);
    // Only growth is charged. With 90 of 100 bytes used, growing a file from 20 to 35 needs 105
    // and fails, while a smaller replacement passes even on a full root. Testing after > before
    // first also keeps the unsigned subtraction from wrapping.
    if (after > before && used + (after - before) > t.root->totalSize) {
      *error = kDftpNoSpace;
      return 507;
    }
    return 0;
  }

  Answer Put(const Request& r) {
    Target t;
    uint32_t error = 0;
    std::string path = r.path;
    std::string decoded;
    // An encrypted device keeps what it receives under a ".rem" name.
    if (config_.rem && config_.encrypted != 0 && DecodePath(r.path, &decoded) &&
        !(decoded.size() >= 4 && Lower(decoded.substr(decoded.size() - 4)) == ".rem")) {
      // Appended to the encoded path, which is fine as none of these characters needs an escape. A
      // name already ending in ".rem", in any case, is left as it is.
      path += ".rem";
    }
    if (uint32_t status = Resolve(path, false, &t, &error)) return Fail(status, error);
    if (t.isRoot || t.info.directory) return Fail(400, kDftpBadRequest);
    if (t.info.exists && ReadOnly(t)) return Fail(403, kDftpForbidden);
    const uint64_t before = t.info.exists ? t.info.size : 0;
    if (const std::string* range = r.Header("Range")) {
      uint64_t first = 0, last = 0;
      // The range must be exactly as long as the body: "bytes=0-99" needs 100 bytes.
      if (!ParseRange(*range, &first, &last) || last - first + 1 != r.body.size()) return Fail(400, kDftpBadRequest);
      // A piece within the file does not make it grow: for 1000 bytes, range 100-199 leaves 1000,
      // while 950-1049 makes it 1050.
      if (uint32_t status = CheckSpace(t, before, std::max(before, last + 1), &error)) return Fail(status, error);
      // Opened without O_TRUNC, so the bytes outside the range stay and a file can be sent in
      // pieces over several requests.
      const int fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return Fail(403, kDftpForbidden);
      const ssize_t n = ::pwrite(fd, r.body.data(), r.body.size(), static_cast<off_t>(first));
      ::close(fd);
      // A short write counts as a full device as well; the bytes already written stay in the file.
      if (n != static_cast<ssize_t>(r.body.size())) return Fail(507, kDftpNoSpace);
      return Answer();
    }
    if (uint32_t status = CheckSpace(t, before, r.body.size(), &error)) return Fail(status, error);
    if (!WritePrivateFile(t.path, r.body)) return Fail(403, kDftpForbidden);
    return Answer();
  }

  // The request's path is the destination; the source comes in the "Original-filename" header,
  // encoded the same way. The source must exist, the destination need not.
  Answer MoveOrCopy(const Request& r, bool move) {
    const std::string* original = r.Header("Original-filename");
    if (!original) return Fail(400, kDftpBadRequest);
    Target from, to;
    uint32_t error = 0;
    if (uint32_t status = Resolve(*original, true, &from, &error)) return Fail(status, error);
    if (uint32_t status = Resolve(r.path, false, &to, &error)) return Fail(status, error);
    if (from.isRoot || to.isRoot || to.info.directory) return Fail(400, kDftpBadRequest);
    // A read-only source blocks a move, which would remove it, but not a copy. A read-only
    // destination blocks both.
    if ((move && ReadOnly(from)) || (to.info.exists && ReadOnly(to))) return Fail(403, kDftpForbidden);
    std::error_code ec;
    if (move) {
      fs::rename(from.path, to.path, ec);
      if (ec) return Fail(403, kDftpForbidden);
      // Attributes are kept by path, so the record has to follow the file to its new name.
      auto it = attributes_.find(Key(from.devicePath));
      if (it != attributes_.end()) {
        attributes_[Key(to.devicePath)] = it->second;
        attributes_.erase(Key(from.devicePath));
        SaveState();
      }
      return Answer();
    }
    // Directories can be moved but not copied.
    if (from.info.directory) return Fail(400, kDftpBadRequest);
    if (uint32_t status = CheckSpace(to, to.info.exists ? to.info.size : 0, from.info.size, &error))
      return Fail(status, error);
    std::string content;
    // The content passes through memory whole, and the source's attributes are not carried over to
    // the copy.
    if (!ReadWholeFile(from.path, &content) || !WritePrivateFile(to.path, content)) return Fail(403, kDftpForbidden);
    return Answer();
  }

  Answer MakeDirectory(const Request& r) {
    Target t;
    uint32_t error = 0;
    if (uint32_t status = Resolve(r.path, false, &t, &error)) return Fail(status, error);
    // Making a directory that is already there succeeds; a file in its place is refused.
    if (t.info.exists) return t.info.directory ? Answer() : Fail(403, kDftpForbidden);
    if (::mkdir(t.path.c_str(), 0700) != 0) return Fail(403, kDftpForbidden);
    return Answer();
  }

  Answer Delete(const Request& r) {
    Target t;
    uint32_t error = 0;
    if (uint32_t status = Resolve(r.path, true, &t, &error)) return Fail(status, error);
    if (t.isRoot || ReadOnly(t)) return Fail(403, kDftpForbidden);
    if (t.info.directory) {
      std::error_code ec;
      // is_empty returns false on an error too, so a folder that cannot be read is refused like a
      // full one.
      if (!fs::is_empty(t.path, ec)) return Fail(403, kDftpNotEmpty);
    }
    if (::remove(t.path.c_str()) != 0) return Fail(403, kDftpForbidden);
    // Otherwise a new file of the same name would inherit the old flags.
    if (attributes_.erase(Key(t.devicePath))) SaveState();
    if (config_.prune) {
      std::error_code ec;
      // Climbs from the deleted entry and removes each folder left empty, stopping at the first
      // that is not. After deleting "/store/a/b/c" it tries b, then a, but never the root's
      // folder; the length test ends the climb even if the paths never compare equal.
      for (fs::path folder = t.path.parent_path(); folder != t.rootFolder && folder.string().size() > t.rootFolder.string().size();
           folder = folder.parent_path()) {
        if (!fs::is_empty(folder, ec) || ::rmdir(folder.c_str()) != 0) break;
      }
    }
    return Answer();
  }

  Answer UsbMassStorage(const Request& r, bool on) {
    std::string name = r.path;
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    // The path is used as sent, without decoding, and all of it after the leading slashes must be
    // a root's name.
    const DftpRoot* root = FindRoot(name);
    if (!root) return Fail(404, kDftpNotFound);
    usbms_[root->name] = on;
    // An ordinary on or off ends an earlier forced state.
    if (r.command == "USBMSFORCE") {
      forced_[root->name] = true;
    } else {
      forced_.erase(root->name);
    }
    if (on && config_.mountAfter != 0) {
      // Stored as a reading of the storage clock, not as a delay: at 5 with a mountAfter of 3 the
      // medium is due at 8.
      mountDue_[root->name] = config_.mountAfter == kMountNever ? UINT64_MAX : StorageClock() + config_.mountAfter;
    } else {
      mountDue_.erase(root->name);
    }
    // Saved before the refresh, because RefreshDftpDrives is given just the device and not the
    // maps held here.
    SaveState();
    device_.LogEvent("dftp: " + r.command + " /" + root->name);
    RefreshDftpDrives(device_);
    if (on && config_.mountAfter > 0) {
      // The volume shows its medium once its step has come, whether or not
      // a channel is still open then.
      ScheduleOnStorageClock(static_cast<uint32_t>(config_.mountAfter), [device = Self(), generation = Generation()] {
        // The task holds a weak pointer and the simulator's generation, so it does nothing if the
        // device is gone, detached or from an earlier load.
        if (std::shared_ptr<SimulatedDevice> d = StillHere(device, generation)) RefreshDftpDrives(*d);
      });
    }
    return Answer();
  }

  // The forced switch: the device leaves the bus and comes back in mass
  // storage after the configured steps (never for "never").
  void LeaveForMassStorage(bool keepChannels) {
    // A strong reference, so the device lives on while it is being detached.
    std::shared_ptr<SimulatedDevice> self = device_.shared_from_this();
    const int after = config_.reattachAfter;
    // Captures nothing of this object, which may no longer exist when the steps are over.
    auto comeBack = [device = Self(), generation = Generation()] {
      std::shared_ptr<SimulatedDevice> back = device.lock();
      // A device that something else has attached meanwhile is left alone.
      if (!back || Simulator::Instance().Generation() != generation || Simulator::Instance().IsAttached(back)) return;
      back->SetMode(DeviceMode::Os);
      Simulator::Instance().Attach(back);
    };
    // The steps count from the moment the device leaves: scheduled before
    // it does, since the host may see it go and step the clock at once.
    if (after != kMountNever && after != 0) ScheduleOnStorageClock(static_cast<uint32_t>(after), comeBack);
    Simulator::Instance().Detach(self, false, keepChannels);
    // With 0 steps it returns at once, but only after the detach: comeBack does nothing while the
    // device is still attached.
    if (after == 0) comeBack();
  }

  std::weak_ptr<SimulatedDevice> Self() { return device_.shared_from_this(); }
  static uint64_t Generation() { return Simulator::Instance().Generation(); }
  // The device, while it is attached in the same load of the simulator.
  static std::shared_ptr<SimulatedDevice> StillHere(const std::weak_ptr<SimulatedDevice>& device, uint64_t generation) {
    std::shared_ptr<SimulatedDevice> d = device.lock();
    if (!d || Simulator::Instance().Generation() != generation || !Simulator::Instance().IsAttached(d)) return nullptr;
    return d;
  }

  Answer FileSystemState() const {
    std::string body = "<filesystemstate>";
    for (const DftpRoot& root : config_.roots) {
      auto it = usbms_.find(root.name);
      // 2 means switched to mass storage, 1 that the root supports it but is not switched, and 0
      // anything else. A recorded switch wins over the configuration.
      const int state = it != usbms_.end() && it->second ? 2 : root.supportms == 1 ? 1 : 0;
      body += "<filesystem>" + Element("root", "/" + root.name) + Element("state", std::to_string(state)) +
              "</filesystem>";
    }
    return Xml(body + "</filesystemstate>");
  }

  SimulatedDevice& device_;
  // Null except between OnOpen and OnClose; SendNotification relies on that.
  ChannelContext* channel_ = nullptr;
  DftpConfig config_;
  fs::path files_;
  // Bytes received but not yet used up by Process.
  std::string in_;
  bool haveHeader_ = false;
  // Counts only while haveHeader_ is set, together with request_.
  uint64_t bodyLength_ = 0;
  Request request_;
  // Flags by Key of the device path; the three maps below use the root's configured name instead.
  std::map<std::string, std::string> attributes_;
  std::map<std::string, bool> usbms_;
  std::map<std::string, uint64_t> mountDue_;
  std::map<std::string, bool> forced_;
  // Both flags carry news from Handle to Process about the current request and are cleared there
  // before the next one.
  bool dropBeforeAnswer_ = false;
  bool forcedSwitch_ = false;
};

}  // namespace

std::unique_ptr<Personality> MakeDftpPersonality(SimulatedDevice& device) {
  return std::make_unique<DftpPersonality>(device);
}

}  // namespace devsim
