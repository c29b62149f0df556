#pragma once
// Service-book packets from the settings records: the single-service mail
// packet, the multi-service packet, the service data records, and the
// streams in which they travel to the device. Packets carry the
// encryption key: nothing here logs their bytes.

#include <cstdint>
#include <set>
#include <string>

#include "foundation/streams/ByteStream.h"
#include "foundation/streams/DataBuffer.h"
#include "servicebooks/settings/ServiceBookRecords.h"

class CSBPacketImpl;

// Content identifiers of the services ("CMIME", "ALP", "IPPP", "CICAL",
// "SYNC") that a multi-service packet leaves out.
using CidSet = std::set<std::string>;

// 2 when 0x0207 <= version < 0x0300 or version >= 0x0400; 1 when
// 0x0201 <= version < 0x0207 or 0x0300 <= version < 0x0400; else 0.
int SelectServiceBookPacketVersion(uint32_t version);
// useStream = deviceLevel >= 48; streamVersion = 2.
void SelectProvisioningStreamFormat(int deviceLevel, int* useStream, int* streamVersion);

// Each clears out and appends one service data record; false (out left
// empty) for another version, a calendar mode other than 0 or 1, or a
// failed write.
bool BuildCmimeAppData(CBufferDynamic* out, int version, const CmimeServiceConfig& mail);
bool BuildAlpAppData(CBufferDynamic* out, int version, const CBufferDynamic* alp);
bool BuildCicalAppData(CBufferDynamic* out, int version, const CicalServiceConfig& calendar);
bool BuildSyncAppData(CBufferDynamic* out, int version, const SyncServiceConfig& sync);

// The header of both packet versions. False when the key name has no '+'
// (or is empty while a key identifier is needed), the key field would not
// fit its single length byte (name + key + 2 above 127), the routing kind
// is 0 with routing text, or the routing bytes would pass 512 bytes.
bool WriteServiceRecordHeader(CSBPacketImpl& packet, const std::string& sourceName, const ServiceBookConfig& config,
                              bool withKey, bool needKeyId);

// The mail service in a single-service packet, appended to out; false
// (out cleared) when out is null or the header fails. Only version 1 and
// service type 0 (mail) are built.
bool BuildSingleServicePacket(CBufferDynamic* out, int version, int serviceType, const std::string& sourceName,
                              const ServiceBookConfig& config, const CBufferDynamic* appData);

// Every given (non-null) service not in `skip` (null: none skipped) in one
// packet, appended to out.
bool BuildMultiServicePacket(CBufferDynamic* out, const std::string& sourceName, const ServiceBookConfig& config,
                             const CmimeServiceConfig* mail, const CBufferDynamic* alp,
                             const CicalServiceConfig* calendar, const SyncServiceConfig* sync,
                             const CBufferDynamic* ippp, bool keyField, const CidSet* skip);

// The service-book stream (version 2 only); xmlBooks, when given and not
// empty, goes in before the stream's final 0x00.
bool BuildServiceBookStream(int version, const std::string& sourceName, const ServiceBookConfig& config,
                            const CmimeServiceConfig* mail, const CBufferDynamic* alp,
                            const CicalServiceConfig* calendar, const SyncServiceConfig* sync,
                            const CBufferDynamic* ippp, bool keyField, bool flag, ByteStream* out,
                            const ByteStream* xmlBooks, const CidSet* skip);

// The device information stream: service UID and device PIN.
bool BuildDeviceInfoStream(const ServiceBookConfig& config, bool flag, ByteStream* out);

// The streams concatenated in one field of type 0x30.
bool JoinProvisioningStreams(int count, const ByteStream* streams, ByteStream* out);
