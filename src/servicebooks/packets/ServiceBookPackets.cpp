/*
 * Builds service-book packets from configuration structs and wraps them in framed provisioning
 * streams. BuildMultiServicePacket writes a shared record header, then has each service's data
 * built in one scratch buffer and nests it under tag 0xA0; BuildServiceBookStream frames the
 * packet, and JoinProvisioningStreams can gather several streams into one. Nested records are
 * finished in a packet object of their own first, because a field's length stands before its
 * value. Most write results are ignored on purpose: a packet remembers a failure, and Ok() or
 * AppendRecord checks it at the end.
 */
#include "servicebooks/packets/ServiceBookPackets.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/streams/FormattedStream.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/core/Wipe.h"
#include "servicebooks/packets/SBPacket.h"
#include "servicebooks/settings/RoutingInfo.h"

namespace {

// The router count goes out as a single byte, so more than 255 could not be expressed.
constexpr size_t kMaxRouters = 255;
// A single length byte of 0x80 or more would read as a 7-bit group.
constexpr size_t kMaxKeyFieldLength = 127;

struct Service {
  const char* cid;
  const char* description;
};
constexpr Service kMail{"CMIME", "Messaging"};
constexpr Service kAddressLookup{"ALP", "Address Lookup"};
constexpr Service kMobileData{"IPPP", "Mobile Data Services"};
constexpr Service kCalendar{"CICAL", "Wireless Calendar"};
constexpr Service kSync{"SYNC", "Data Synchronization"};

// The wipe comes before the length is set to 0, because the length says how much to wipe.
void ClearBuffer(CBufferDynamic& buffer) {
  platform::WipeBytes(buffer.data, buffer.length);
  buffer.length = 0;
  buffer.position = 0;
}

// Adds to what `out` already holds. A record with a failed write is refused whole, while an empty
// one succeeds and adds nothing.
bool AppendRecord(CBufferDynamic& out, const CSBPacketImpl& record) {
  if (!record.Ok()) return false;
  if (record.Length() != 0) out.Append(record.Data(), record.Length());
  return !out.failed;
}

// The cid is the key into the skip set; a null set skips nothing.
bool Skipped(const CidSet* skip, const Service& service) { return skip != nullptr && skip->count(service.cid) != 0; }

bool WriteAddressInfo(CSBPacketImpl& packet, const ServiceBookConfig& config) {
  // Hosts and ports pair up by position, so three hosts with two ports give two routers and the
  // third host is dropped.
  const size_t count = std::min({config.routerHosts.size(), config.routerPorts.size(), kMaxRouters});
  std::vector<uint8_t> hosts{static_cast<uint8_t>(count)};
  std::vector<uint8_t> ports{static_cast<uint8_t>(count)};
  for (size_t i = 0; i < count; ++i) {
    const std::string& host = config.routerHosts[i];
    // The extra byte is the terminator, which is what separates one host from the next.
    hosts.insert(hosts.end(), host.c_str(), host.c_str() + host.size() + 1);
    const uint16_t port = config.routerPorts[i];
    // Each port takes four bytes, high byte first: 3101 goes out as 00 00 0C 1D.
    ports.insert(ports.end(), {0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)});
  }
  CSBPacketImpl list;
  list.WriteBlob(0x15, hosts);
  list.WriteBlob(0x14, ports);
  CDWRAddressInfo info;
  info.WriteByte(0x40);
  // A failed list is not nested, and the return value below tests `list` again because `info`
  // alone would not show that failure.
  if (list.Ok()) info.WriteBlob(0x40, list);
  info.WriteByte(0x00);
  return list.Ok() && info.Ok() && packet.WriteBlob(0xA2, info);
}

bool BufferBlob(CSBPacketImpl& record, uint8_t tag, const CBufferDynamic& data) {
  if (data.failed) return false;
  // Empty data leaves the field out altogether; no field of length 0 is written.
  if (data.length == 0) return record.Ok();
  return record.WriteField(tag, data.length, data.data);
}

// One service of a multi-service packet, as tag 0xA0. `data` holds the
// service data already built.
bool WriteServiceApplication(CSBPacketImpl& packet, const Service& service, const CBufferDynamic& data,
                             const std::vector<uint8_t>* tag0F, const std::vector<uint8_t>* tagA1,
                             uint32_t userIdentifier) {
  CSBServiceApplication application;
  application.WriteText(0x08, service.cid);
  application.WriteText(0x32, service.description);
  if (!BufferBlob(application, 0x09, data)) return false;
  if (tag0F != nullptr && !tag0F->empty()) application.WriteBlob(0x0F, *tag0F);
  // Unlike 0x0F, an empty vector here would still give a field of length 0. The sync service,
  // which passes one, is written only when its bytes are not empty.
  if (tagA1 != nullptr) application.WriteBlob(0xA1, *tagA1);
  if (userIdentifier != 0) application.WriteU32BigEndian(0xA3, userIdentifier);
  if (!application.Ok()) return false;
  return application.Length() == 0 || packet.WriteBlob(0xA0, application);
}

// Copies a ByteStream's bytes (position ignored).
std::vector<uint8_t> StreamBytes(const ByteStream& stream) {
  if (stream.Data() == nullptr || stream.Length() <= 0) return {};
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Length());
}

// Type byte, flag byte, 7-bit group length and the inner stream.
bool WriteFramedStream(ByteStream& out, uint8_t type, bool flag, const std::vector<uint8_t>& inner) {
  // Keeps the casts to int32_t below from turning a large size negative.
  if (inner.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  FormattedStream formatted(out);
  // The chain stops at the first failed write, but what was written before it stays in `out`.
  return formatted.WriteByte(type) && formatted.WriteByte(flag ? 0x40 : 0x00) &&
         formatted.WriteLength(static_cast<int32_t>(inner.size())) &&
         (inner.empty() || formatted.WriteBytes(inner.data(), static_cast<int32_t>(inner.size())));
}

}  // namespace

// The answer does not rise steadily with the version: 0x0201 to 0x0206 give 1, 0x0207 to 0x02FF
// give 2, 0x0300 to 0x03FF give 1 again, and from 0x0400 on it is 2. So 0x0250 gives 2 but 0x0300
// gives 1. Anything below 0x0201 gives 0, which the packet builders taking a version refuse.
int SelectServiceBookPacketVersion(uint32_t version) {
  if ((version >= 0x0207 && version < 0x0300) || version >= 0x0400) return 2;
  if ((version >= 0x0201 && version < 0x0207) || (version >= 0x0300 && version < 0x0400)) return 1;
  return 0;
}

// Level 47 gives 0 and level 48 gives 1. The stream version does not depend on the level; it is 2,
// the one value BuildServiceBookStream accepts. Either pointer may be null when that answer is not
// wanted.
void SelectProvisioningStreamFormat(int deviceLevel, int* useStream, int* streamVersion) {
  if (useStream != nullptr) *useStream = deviceLevel >= 48 ? 1 : 0;
  if (streamVersion != nullptr) *streamVersion = 2;
}

bool BuildCmimeAppData(CBufferDynamic* out, int version, const CmimeServiceConfig& mail) {
  if (out == nullptr) return false;
  // Emptied before the version is checked, so a refused version leaves no data of an earlier
  // service in the buffer. The other data builders do the same.
  ClearBuffer(*out);
  if (version != 1 && version != 2) return false;
  CCMIMEApplicationData data;
  data.WriteByte(0x10);
  // thirdFlag adds the bit 0x40 to the base value 0x03; likewise noBlindCopy below adds 0x80 to
  // 0x40.
  data.WriteByteField(0xF0, mail.thirdFlag ? 0x43 : 0x03);
  data.WriteField(0x30, static_cast<uint32_t>(mail.constant.size()), mail.constant.data());
  data.WriteText(0x10, mail.mailAddress);
  data.WriteByteField(0xF1, mail.noBlindCopy ? 0xC0 : 0x40);
  if (mail.secondFlag) data.WriteByteField(0xF2, 1);
  // A folder value of 0 means no folder record at all. Otherwise the record gets its own closing
  // 0x00 inside field 0x50.
  if (mail.folderValue != 0) {
    CCMIMEFolderMgmtAppData folder;
    folder.WriteByteField(0x01, mail.folderValue);
    folder.WriteByte(0x00);
    if (!folder.Ok()) return false;
    data.WriteBlob(0x50, folder);
  }
  if (!mail.serviceValue.empty()) data.WriteBlob(0x60, mail.serviceValue);
  data.WriteByteField(0x70, mail.optionByte);
  // These bytes go in as they are, with no tag or length added, so any field framing must already
  // be in them.
  data.WriteRaw(mail.extraMailBytes.data(), static_cast<uint32_t>(mail.extraMailBytes.size()));
  // The tags follow the order of mailLimits, not of their own values: mailLimits[4] goes out under
  // 0x95 and mailLimits[5] under 0x94. Sorting this table would swap two limits, and a new limit
  // needs a tag here at the same position.
  static constexpr uint8_t kLimitTags[CmimeServiceConfig::kMailLimitCount] = {0x90, 0x91, 0x92, 0x93,
                                                                              0x95, 0x94, 0x96};
  for (size_t i = 0; i < CmimeServiceConfig::kMailLimitCount; ++i) {
    data.WriteU32BigEndian(kLimitTags[i], mail.mailLimits[i]);
  }
  data.WriteByte(0x00);
  // This one test covers all the writes above. If the append fails, part of the record may be in
  // `out`, hence the wipe.
  if (!AppendRecord(*out, data)) {
    ClearBuffer(*out);
    return false;
  }
  return true;
}

bool BuildAlpAppData(CBufferDynamic* out, int version, const CBufferDynamic* alp) {
  if (out == nullptr) return false;
  ClearBuffer(*out);
  if (version != 2) return false;
  CALPApplicationData data;
  data.WriteByte(0x10);
  // A null `alp` and an empty one give the same result, the two bytes 0x10 0x00.
  if (alp != nullptr && !BufferBlob(data, 0x60, *alp)) return false;
  data.WriteByte(0x00);
  if (!AppendRecord(*out, data)) {
    ClearBuffer(*out);
    return false;
  }
  return true;
}

bool BuildCicalAppData(CBufferDynamic* out, int version, const CicalServiceConfig& calendar) {
  if (out == nullptr) return false;
  ClearBuffer(*out);
  // Only modes up to 1 are accepted; they go out one higher, so 0 becomes 1 and 1 becomes 2.
  if (version != 2 || calendar.mode > 1) return false;
  uint16_t flags = calendar.baseFlags;
  if (calendar.synchronizationOn != 0) flags |= 0x04;
  if (calendar.directionBitA != 0) flags |= 0x02;
  if (calendar.directionBitB != 0) flags |= 0x01;
  // Bits are only added to baseFlags, never taken away. With base 0, synchronizationOn and
  // directionBitA give 0x06; kind3Flag makes that 0x11BE, written low byte first as BE 11.
  if (calendar.kind3Flag != 0) flags |= 0x11B8;
  const uint16_t mode = static_cast<uint16_t>(calendar.mode + 1);
  const uint8_t fixed[8] = {4, 0, 0, 0, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                            static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8)};
  CCICALApplicationData data;
  // The eight bytes carry no tag or length, so their positions are fixed.
  data.WriteRaw(fixed, sizeof fixed);
  if (!calendar.serviceValue.empty()) data.WriteBlob(0x60, calendar.serviceValue);
  data.WriteByte(0x00);
  if (!AppendRecord(*out, data)) {
    ClearBuffer(*out);
    return false;
  }
  return true;
}

bool BuildSyncAppData(CBufferDynamic* out, int version, const SyncServiceConfig& sync) {
  if (out == nullptr) return false;
  ClearBuffer(*out);
  if (version != 2) return false;
  CSYNCApplicationData data;
  data.WriteByteField(0x01, sync.flag);
  // Written even when empty, as a field of length 0, whereas the mail and calendar data leave an
  // empty 0x60 out.
  data.WriteBlob(0x60, sync.serviceValue);
  data.WriteByte(0x00);
  if (!AppendRecord(*out, data)) {
    ClearBuffer(*out);
    return false;
  }
  return true;
}

bool WriteServiceRecordHeader(CSBPacketImpl& packet, const std::string& sourceName, const ServiceBookConfig& config,
                              bool withKey, bool needKeyId) {
  // The source name carries its terminator (WriteText0), while the other texts of this header go
  // without one.
  packet.WriteText0(0x01, sourceName);
  packet.WriteText(0x06, config.serviceUid);
  const uint8_t kind[4] = {0, static_cast<uint8_t>(config.mailServerKindCode), 0, 1};
  packet.WriteField(0xA5, sizeof kind, kind);
  if (!config.forwardingAddress.empty()) packet.WriteText(0x03, config.forwardingAddress);
  if (withKey && needKeyId && !config.keyBytes.empty()) {
    // The 2 stands for the key type byte and the zero after the name: a name of 20 characters with
    // a 16-byte key makes 38. Above 127 the length would need a second byte.
    const size_t fieldLength = config.keyName.size() + config.keyBytes.size() + 2;
    if (fieldLength > kMaxKeyFieldLength) return false;
    std::vector<uint8_t> field;
    // With the full size reserved, the inserts below never reallocate. A reallocation would leave
    // key bytes in freed memory that the wipe at the end does not reach.
    field.reserve(fieldLength);
    field.push_back(config.keyType);
    field.insert(field.end(), config.keyName.begin(), config.keyName.end());
    field.push_back(0);
    field.insert(field.end(), config.keyBytes.begin(), config.keyBytes.end());
    packet.WriteBlob(0x14, field);
    platform::WipeBytes(field.data(), field.size());
  }
  if (!config.keyName.empty()) {
    // Only the part before the first plus sign is sent, so "ab+cd" goes out as "ab". A name
    // without a plus sign fails the header, and an empty name fails it only when needKeyId is set.
    const size_t plus = config.keyName.find('+');
    if (plus == std::string::npos) return false;
    packet.WriteText(0x0C, config.keyName.substr(0, plus));
  } else if (needKeyId) {
    return false;
  }
  if (!config.routingText.empty()) {
    // Text with kind 0 is an error, but a kind outside 0 to 3 just writes no routing field and the
    // header goes on. An encoded length of 0 also leaves the field out.
    if (config.routingKind == 0) return false;
    if (config.routingKind >= 1 && config.routingKind <= 3) {
      uint8_t routing[kRoutingInfoCapacity];
      const int length = EncodeRoutingInfo(config.routingKind, config.routingText, routing, sizeof routing);
      if (length < 0) {
        // A cut list would route the device wrongly.
        DebugLog(2, "Routing information longer than %u bytes; service book not built",
                 static_cast<unsigned>(kRoutingInfoCapacity));
        return false;
      }
      if (length > 0) packet.WriteField(0x28, static_cast<uint32_t>(length), routing);
    }
  }
  return packet.Ok();
}

bool BuildSingleServicePacket(CBufferDynamic* out, int version, int serviceType, const std::string& sourceName,
                              const ServiceBookConfig& config, const CBufferDynamic* appData) {
  if (out == nullptr) return false;
  CSBPacket_V1 packet;
  packet.Reset();
  packet.WriteByte(0x10);
  // The version and service type are tested first, so an unsupported combination fails before any
  // header field is written.
  bool ok = version == 1 && serviceType == 0 && WriteServiceRecordHeader(packet, sourceName, config, true, true);
  if (ok) {
    packet.WriteText(0x08, kMail.cid);
    if (appData != nullptr) ok = BufferBlob(packet, 0x09, *appData);
  }
  if (ok) {
    if (!config.tag0FBytes.empty()) packet.WriteBlob(0x0F, config.tag0FBytes);
    packet.WriteByte(0x00);
    ok = AppendRecord(*out, packet);
  }
  // On success the packet is added after what `out` held; on failure all of `out` is wiped,
  // earlier contents included.
  if (!ok) ClearBuffer(*out);
  return ok;
}

bool BuildMultiServicePacket(CBufferDynamic* out, const std::string& sourceName, const ServiceBookConfig& config,
                             const CmimeServiceConfig* mail, const CBufferDynamic* alp,
                             const CicalServiceConfig* calendar, const SyncServiceConfig* sync,
                             const CBufferDynamic* ippp, bool keyField, const CidSet* skip) {
  if (out == nullptr) return false;
  CSBPacket_V2 packet;
  packet.Reset();
  packet.WriteByte(0x20);
  // keyField decides whether a key is required. When it is false no key bytes are sent, but a key
  // name, if there is one, still gives field 0x0C.
  if (!WriteServiceRecordHeader(packet, sourceName, config, true, keyField)) return false;
  if (!config.routerHosts.empty() && !WriteAddressInfo(packet, config)) return false;
  if (!config.tagA1Bytes.empty()) packet.WriteBlob(0xA1, config.tagA1Bytes);
  if (config.userIdentifier != 0) packet.WriteU32BigEndian(0xA3, config.userIdentifier);

  // One scratch buffer serves the services in turn. The data builders empty it before writing, so
  // nothing passes from one service to the next, and once `ok` is false no further service is
  // started.
  CBufferDynamic data(128, 0);
  const uint32_t user = config.userIdentifier;
  bool ok = packet.Ok();
  if (ok && mail != nullptr && !Skipped(skip, kMail)) {
    ok = BuildCmimeAppData(&data, 2, *mail) &&
         WriteServiceApplication(packet, kMail, data, &config.tag0FBytes, nullptr, user);
  }
  // Address lookup and mobile data need the matching offers flag in the configuration as well as
  // their data.
  if (ok && alp != nullptr && !Skipped(skip, kAddressLookup) && config.offersAddressLookup) {
    ok = BuildAlpAppData(&data, 2, alp) && WriteServiceApplication(packet, kAddressLookup, data, nullptr, nullptr, user);
  }
  if (ok && ippp != nullptr && !Skipped(skip, kMobileData) && config.offersMobileData) {
    // This data arrives ready made and goes in directly, without the scratch buffer.
    ok = WriteServiceApplication(packet, kMobileData, *ippp, nullptr, nullptr, user);
  }
  if (ok && calendar != nullptr && !Skipped(skip, kCalendar)) {
    ok = BuildCicalAppData(&data, 2, *calendar) &&
         WriteServiceApplication(packet, kCalendar, data, &config.tag0FBytes, nullptr, user);
  }
  // Without tagA1Bytes the sync service is left out silently; that is not a failure.
  if (ok && sync != nullptr && !Skipped(skip, kSync) && !sync->tagA1Bytes.empty()) {
    ok = BuildSyncAppData(&data, 2, *sync) &&
         WriteServiceApplication(packet, kSync, data, nullptr, &sync->tagA1Bytes, user);
  }
  // Comes before the test of `ok`, so the service data is wiped on failure too.
  ClearBuffer(data);
  if (!ok) return false;
  packet.WriteByte(0x00);
  // The one place where `out` is written, so a failure in any earlier step leaves it as it was.
  return AppendRecord(*out, packet);
}

bool BuildServiceBookStream(int version, const std::string& sourceName, const ServiceBookConfig& config,
                            const CmimeServiceConfig* mail, const CBufferDynamic* alp,
                            const CicalServiceConfig* calendar, const SyncServiceConfig* sync,
                            const CBufferDynamic* ippp, bool keyField, bool flag, ByteStream* out,
                            const ByteStream* xmlBooks, const CidSet* skip) {
  if (out == nullptr || version != 2) return false;
  CBufferDynamic packet(128, 0);
  if (!BuildMultiServicePacket(&packet, sourceName, config, mail, alp, calendar, sync, ippp, keyField, skip)) {
    ClearBuffer(packet);
    return false;
  }
  // A zero byte precedes the packet. With a packet 20 .. 00 and books AA BB, the inner stream
  // becomes 00 20 .. AA BB 00: the books go inside the packet, ahead of its closing byte.
  std::vector<uint8_t> inner{0x00};
  inner.insert(inner.end(), packet.data, packet.data + packet.length);
  ClearBuffer(packet);
  const std::vector<uint8_t> books = xmlBooks != nullptr ? StreamBytes(*xmlBooks) : std::vector<uint8_t>();
  if (!books.empty()) {
    inner.pop_back();  // the packet's final 0x00
    inner.insert(inner.end(), books.begin(), books.end());
    inner.push_back(0x00);
  }
  const bool ok = WriteFramedStream(*out, 0x00, flag, inner);
  platform::WipeBytes(inner.data(), inner.size());
  return ok;
}

bool BuildDeviceInfoStream(const ServiceBookConfig& config, bool flag, ByteStream* out) {
  if (out == nullptr) return false;
  CSBPacketImpl inner;
  inner.WriteByte(0x00);
  inner.WriteText(0x01, config.serviceUid);
  // The number is a field within a field: 03 06 01 04 and then its four bytes, high byte first.
  CSBPacketImpl pin;
  pin.WriteU32BigEndian(0x01, config.devicePin);
  inner.WriteBlob(0x03, pin);
  // Both are tested, because a failed `pin` would still be nested and `inner` would not show it.
  if (!inner.Ok() || !pin.Ok()) return false;
  return WriteFramedStream(*out, 0x03, flag, std::vector<uint8_t>(inner.Data(), inner.Data() + inner.Length()));
}

bool JoinProvisioningStreams(int count, const ByteStream* streams, ByteStream* out) {
  // A null array is accepted only with a count of 0. Empty streams are allowed and add nothing.
  if (out == nullptr || count < 0 || (count > 0 && streams == nullptr)) return false;
  std::vector<uint8_t> joined;
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> bytes = StreamBytes(streams[i]);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  if (joined.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  FormattedStream formatted(*out);
  const bool ok = formatted.WriteTaggedBytes(0x30, joined.data(), static_cast<int32_t>(joined.size()));
  // The joined copy is wiped whether or not the write succeeded; the caller's streams stay
  // untouched.
  platform::WipeBytes(joined.data(), joined.size());
  return ok;
}
