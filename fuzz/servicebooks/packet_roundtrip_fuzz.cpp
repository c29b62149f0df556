// Fuzzed settings records through the packet builders: each packet that is
// built reads back to its end with the field walker, every length inside
// its parent.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "servicebooks/packets/ServiceBookPackets.h"
#include "servicebooks/support/FieldWalker.h"

namespace {

using servicebooks_test::Layout;
using servicebooks_test::Walk;

// The length is drawn before the bytes. ConsumeBytes gives what is left when the input runs short,
// so the result can be shorter than the length drawn, down to empty.
std::vector<uint8_t> SomeBytes(FuzzedDataProvider& input, size_t most) {
  return input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, most));
}

// An empty vector may have a null data pointer, so nothing is appended for it and the buffer stays
// as it was.
void Fill(CBufferDynamic& buffer, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) buffer.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void MustWalk(const CBufferDynamic& buffer, Layout layout) {
  if (!Walk(buffer.data, buffer.length, layout).ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One provider feeds every draw below in a fixed order, so adding, moving or resizing a draw
  // changes what saved inputs turn into.
  FuzzedDataProvider input(data, size);
  ServiceBookConfig config;
  config.serviceUid = input.ConsumeRandomLengthString(64);
  config.forwardingAddress = input.ConsumeRandomLengthString(64);
  // Kinds 0, 4 and 5 lie outside the 1 to 3 for which the routing text fuzzer accepts an encoded
  // result.
  config.routingKind = input.ConsumeIntegralInRange<int>(0, 5);
  config.routingText = input.ConsumeRandomLengthString(200);
  config.keyType = input.ConsumeIntegralInRange<uint8_t>(1, 2);
  config.keyName = input.ConsumeRandomLengthString(40);
  config.keyBytes = SomeBytes(input, 32);
  config.tag0FBytes = SomeBytes(input, 40);
  config.tagA1Bytes = SomeBytes(input, 40);
  config.userIdentifier = input.ConsumeIntegral<uint32_t>();
  config.devicePin = input.ConsumeIntegral<uint32_t>();
  config.offersMobileData = input.ConsumeBool();
  config.offersAddressLookup = input.ConsumeBool();
  config.mailServerKindCode = input.ConsumeIntegralInRange<uint32_t>(0, 2);
  const size_t routers = input.ConsumeIntegralInRange<size_t>(0, 300);
  // Hosts and ports are pushed in pairs so their indexes match. Without the remaining_bytes test,
  // a drawn count of 300 would go on adding empty hosts with port 0 after the input is used up.
  for (size_t i = 0; i < routers && input.remaining_bytes() > 0; ++i) {
    config.routerHosts.push_back(input.ConsumeRandomLengthString(16));
    config.routerPorts.push_back(input.ConsumeIntegral<uint16_t>());
  }

  CmimeServiceConfig mail;
  mail.mailAddress = input.ConsumeRandomLengthString(64);
  mail.noBlindCopy = input.ConsumeBool();
  mail.folderValue = input.ConsumeIntegral<uint8_t>();
  mail.serviceValue = SomeBytes(input, 16);
  mail.secondFlag = input.ConsumeBool();
  mail.optionByte = input.ConsumeIntegral<uint8_t>();
  mail.thirdFlag = input.ConsumeBool();
  // Extra mail bytes go in without a tag, which no walker can read.
  CicalServiceConfig calendar;
  calendar.mode = input.ConsumeIntegralInRange<uint8_t>(0, 2);
  calendar.synchronizationOn = input.ConsumeBool();
  calendar.baseFlags = input.ConsumeIntegral<uint16_t>();
  calendar.serviceValue = SomeBytes(input, 16);
  SyncServiceConfig sync;
  sync.flag = input.ConsumeBool();
  sync.tagA1Bytes = SomeBytes(input, 20);
  sync.serviceValue = SomeBytes(input, 16);
  CBufferDynamic alp(128, 0), ippp(128, 0);
  Fill(alp, SomeBytes(input, 16));
  Fill(ippp, SomeBytes(input, 40));
  const bool keyField = input.ConsumeBool();
  const std::string source = input.ConsumeRandomLengthString(20);

  CBufferDynamic packet(128, 0);
  // A refused build must leave the packet empty; any length left behind counts as a failure.
  if (BuildMultiServicePacket(&packet, source, config, &mail, &alp, &calendar, &sync, &ippp, keyField, nullptr)) {
    MustWalk(packet, Layout::MultiServicePacket);
  } else if (packet.length != 0) {
    abort();
  }
  CBufferDynamic appData(128, 0);
  // Mail data may not be refused, whatever the field values. The result is reused below as the
  // application data of the single-service packet, whose own refusal is let pass.
  if (!BuildCmimeAppData(&appData, 1, mail)) abort();
  MustWalk(appData, Layout::MailData);
  CBufferDynamic single(128, 0);
  if (BuildSingleServicePacket(&single, 1, 0, source, config, &appData)) {
    MustWalk(single, Layout::SingleServicePacket);
  }
  ByteStream stream, device, joined;
  BuildServiceBookStream(2, source, config, &mail, &alp, &calendar, &sync, &ippp, keyField, true, &stream, nullptr,
                         nullptr);
  if (BuildDeviceInfoStream(config, false, &device)) {
    // The device part comes first. Once it is built, the join has to succeed whatever the service
    // book stream holds.
    const ByteStream both[2] = {device, stream};
    if (!JoinProvisioningStreams(2, both, &joined)) abort();
  }
  return 0;
}
