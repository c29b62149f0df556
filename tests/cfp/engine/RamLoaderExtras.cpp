/*
 * A transport that passes calls to an inner one but looks at the frames sent on the RAM-loader
 * channel. SendFrame hands a frame to Answer, which records it and either queues a reply or leaves
 * the frame to the device; ReceiveFrame serves silences first, then queued replies, then the
 * device. lock_ guards the queues and records and is released before the inner transport sends or
 * receives, so a waiting receive does not hold up a send here.
 */
#include "RamLoaderExtras.h"

#include <algorithm>
#include <cstring>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/RamLoaderPacket.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"

namespace cfp_test {

using namespace QOR_CFP;
using namespace QOR_CFP::RamLoader;

namespace {
// Lowest byte first: 0x12345678 becomes 78 56 34 12.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}
}  // namespace

RamLoaderExtras::RamLoaderExtras(Transport* inner) : Transport(inner->Kind()), inner_(inner) {}

int RamLoaderExtras::Open(int channelKind, int timeoutMs) {
  // Remembered for SendFrame: frames on other channels pass by unrecorded.
  ramLoader_ = channelKind == kChannelRamLoader;
  return inner_->Open(channelKind, timeoutMs);
}

void RamLoaderExtras::Reply(uint8_t code, const std::vector<uint8_t>& payload) {
  replies_.push_back(devsim::MakeRamLoaderFrame(code, 0, payload));
}

// True means the frame was dealt with here and does not reach the device. The caller holds lock_.
bool RamLoaderExtras::Answer(const uint8_t* frame, size_t length) {
  // Four bytes of header and four after the payload: a 12-byte frame carries one word.
  if (length < 8) return false;
  const uint8_t command = frame[2];
  const uint8_t* payload = frame + 4;
  const size_t payloadLength = length - 8;
  requests_.emplace_back(command, frame[3]);
  if (command == kCmdResizeMctPartition && payloadLength >= 4) resizes_.push_back(ReadLE32(payload));
  // The request is already recorded, so a recorder that does not answer still counts it.
  if (!answer) return false;
  if (silent.count(command) != 0) {
    // The silence is remembered and turns up in ReceiveFrame as kOk with length -1.
    ++silentPending_;
    return true;
  }
  switch (command) {
    case kCmdGetMemCfgTable:
      Reply(kReplyMemCfgTable, table);
      return true;
    case kCmdLal: {
      const uint32_t mode = payloadLength >= 4 ? ReadLE32(payload) : 0;
      if (mode == 1) {
        const char* entry = reinterpret_cast<const char*>(payload + 4);
        // Mode 1 was read from a payload of at least four bytes, so the subtraction cannot wrap.
        const size_t size = strnlen(entry, std::min<size_t>(128, payloadLength - 4));
        log_.insert(log_.end(), entry, entry + size);
        log_.push_back('\0');
        Reply(kReplyLal, {});
      } else {
        std::vector<uint8_t> out = Words({reportedLogLength != 0 ? reportedLogLength
                                                                 : static_cast<uint32_t>(log_.size())});
        out.insert(out.end(), log_.begin(), log_.end());
        // A log of 10 bytes reported as 4096 is padded with 'L' to 4100 bytes, the length word
        // included; a smaller reported length cuts nothing.
        if (reportedLogLength > log_.size()) out.resize(4 + reportedLogLength, 'L');
        Reply(kReplyLal, out);
      }
      return true;
    }
    case kCmdGetHardwareIdOverride:
      Reply(kReplyHardwareIdOverride, Words({overrideMask, overrideId}));
      return true;
    case kCmdGetMetrics:
      Reply(kReplyData, osMetrics.empty() ? std::vector<uint8_t>(128, 0) : osMetrics);
      return true;
    case kCmdGetInstallerMetrics:
    case kCmdGetDSPOSMetrics:
      Reply(kReplyData, std::vector<uint8_t>(128, 0));
      return true;
    case kCmdVendorId:
      // With the vendor present, id 100 goes out as 1, 0, 0x64, 0.
      Reply(kReplyVendorId, {static_cast<uint8_t>(vendorPresent ? 1 : 0), 0, static_cast<uint8_t>(vendorId),
                             static_cast<uint8_t>(vendorId >> 8)});
      return true;
    case kCmdGetDevicePin:
      Reply(kReplyDevicePin, Words({pin}));
      return true;
    case kCmdRemoveInstaller:
      Reply(kReplyInstallerRemoved, {0});
      return true;
    case kCmdFixMisc:
      Reply(kReplyFixMisc, Words({fixMiscSuccess, 0, 0}));
      return true;
    case kCmdEraseAllMct:
      Reply(kReplyEraseAllMct, {1});
      return true;
    case kCmdSuperNuke:
      Reply(kReplySuperNuke, Words({superNukeStatus}));
      return true;
    case kCmdAppstoreNuke:
      Reply(kReplyAppstoreNuke, Words({6}));
      return true;
    case kCmdHashBootrom:
      Reply(kReplyHashBootrom, std::vector<uint8_t>(20, 0x5A));
      return true;
    default:
      return false;
  }
}

int RamLoaderExtras::SendFrame(const uint8_t* data, int length) {
  if (ramLoader_ && length > 0) {
    std::lock_guard<std::mutex> hold(lock_);
    if (Answer(data, static_cast<size_t>(length))) return kOk;
  }
  return inner_->SendFrame(data, length);
}

int RamLoaderExtras::ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (silentPending_ > 0) {
      --silentPending_;
      *length = -1;
      return kOk;
    }
    if (!replies_.empty()) {
      const std::vector<uint8_t> frame = std::move(replies_.front());
      replies_.pop_front();
      // The frame has left the queue by now, so a reply too long for the buffer is lost, not
      // offered again.
      if (static_cast<int>(frame.size()) > capacity) return kReplyTooLong;
      std::memcpy(buffer, frame.data(), frame.size());
      *length = static_cast<int>(frame.size());
      return kOk;
    }
  }
  return inner_->ReceiveFrame(buffer, length, capacity, timeoutMs);
}

std::vector<std::string> RamLoaderExtras::Entries() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out;
  size_t at = 0;
  while (at < log_.size()) {
    // Reads up to the zero that ends an entry, then steps over it: AB and C are found at 0 and 3,
    // and 5 ends the loop.
    out.emplace_back(log_.data() + at);
    at += out.back().size() + 1;
  }
  return out;
}

std::vector<std::pair<int, int>> RamLoaderExtras::Requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

int RamLoaderExtras::CountRequests(int command) const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const auto& r) { return r.first == command; }));
}

void RamLoaderExtras::ClearRequests() {
  // The action log and pending replies stay.
  std::lock_guard<std::mutex> hold(lock_);
  requests_.clear();
  resizes_.clear();
}

std::vector<uint32_t> RamLoaderExtras::Resizes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return resizes_;
}

}  // namespace cfp_test
