#pragma once
// Fills the service-book settings records from the mail server's connector
// and configuration objects. Each filler answers true on success; false
// leaves the record partly filled. Nothing here logs: the records carry
// keys.

#include <cstdint>

#include "foundation/streams/DataBuffer.h"
#include "servicebooks/settings/ServiceBookRecords.h"

class PostwickConfiguration;
class PostwickConnector;
class PostwickITPolicy;

bool FillServiceBookConfig(ServiceBookConfig* config, PostwickConnector* connector,
                           PostwickConfiguration* configuration, int routingKind, bool preferPendingKey,
                           int keyType, int keyLength, bool includeKey);
// `policy` may be null.
bool FillCmimeServiceConfig(CmimeServiceConfig* config, PostwickConfiguration* configuration,
                            PostwickITPolicy* policy);
bool FillAlpData(CBufferDynamic* data, PostwickConfiguration* configuration);
bool FillSyncServiceConfig(SyncServiceConfig* config, PostwickConfiguration* configuration);
bool FillMobileData(CBufferDynamic* data, PostwickConfiguration* configuration);
bool FillCicalServiceConfig(CicalServiceConfig* config, PostwickConnector* connector, bool calendarOn,
                            bool useDesktopOverrides);

// The routing kind of the mail server's device network code: 2->2, 3->1,
// 4->3, 5->4, 6->5, 7->6, 8->7, anything else 0.
int MapRoutingKind(int networkCode);
