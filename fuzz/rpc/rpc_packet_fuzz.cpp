// Bytes become a packet as the channel's reader makes one; the packet goes
// through the routing stage of incoming calls and queries (no threads, a
// recording handler) and through every record reader, with both prefixes.
// A count of 2^31 - 1 must cost no more than the tags present.

#include <cstddef>
#include <cstdint>

#include "foundation/ipc/InterProcessCommunication.h"
#include "rpc/core/engine/RpcDispatcher.h"
#include "rpc/core/engine/RpcEngine.h"
#include "rpc/core/engine/RpcRegistry.h"
#include "rpc/core/engine/RpcRequestHandler.h"
#include "rpc/core/engine/RpcResponseHandler.h"
#include "rpc/core/engine/RpcSender.h"
#include "rpc/core/values/LoaderRpcCallbackRecords.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/core/values/LoaderRpcResultRecords.h"

namespace {

using namespace CTRPC;

// Parses the input into one packet and gives it to the request handler, the dispatcher and then
// the record readers. The handlers share one registry, where two method names and one interface
// lead to the same recording handler, so packets naming them can be matched. The channel never
// connects or receives; it only takes what is sent.
class DroppingChannel : public InterProcessCommunication {
 public:
  bool Listen(std::string*) override { return false; }
  void Close() override {}
  bool Connect(const std::string&) override { return false; }
  // Asking for the size makes each outgoing packet be measured; a size of 1 is reported as a
  // failed send.
  bool Send(const stringtagpacket& packet) override { return packet.serializedSize() != 1; }
  bool Receive(stringtagpacket*, int32_t) override { return false; }
  DWORD LastError() override { return 0; }
};

class Recording : public RpcCallHandler {
 public:
  // The answer depends on the name's length, so the registered names give both outcomes: "echo"
  // (4) returns true and "m" (1) returns false.
  bool Peek(const std::u16string& method, const RpcParams& params, RpcResults& results) override {
    results.SetResultInt("peeked", static_cast<int32_t>(method.size() + params.tags().ints().size()));
    return method.size() % 2 == 0;
  }
  bool Invoke(const std::u16string&, const RpcParams&, RpcResults&) override { return true; }
};

// Uses two records, so reading results starts from a fresh object and not from one that ReadParams
// has filled.
template <class Record>
void ReadBoth(const RpcPacket& packet) {
  Record params, results;
  params.ReadParams(packet, nullptr);
  results.ReadResults(packet, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RpcPacket packet;
  packet.tags().parse(data, size);

  // Locals are destroyed in reverse order, so the channel, registry and handler outlive the
  // objects that are given their addresses.
  DroppingChannel channel;
  RpcRegistry registry;
  Recording handler;
  registry.RegisterMethod(u"m", &handler);
  registry.RegisterMethod(u"echo", &handler);
  registry.RegisterInterface(RpcInterfaceId{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB,
                                            0xCC, 0xDD, 0xEE, 0xFF},
                             &handler);
  RpcSender sender(&channel, &registry);
  RpcRequestHandler requests(&registry, &sender);
  RpcResponseHandler responses(&registry);
  RpcDispatcher dispatcher(&channel, &requests, &responses);
  requests.Accept(packet);
  requests.AnswerInterfaceQuery(packet);
  // Route gets its own copy, which leaves the packet whole for the readers below.
  dispatcher.Route(RpcPacket(packet));

  ReadBoth<LoaderRpcConnectionSpecImpl>(packet);
  ReadBoth<LoaderRpcVersionCheckOptionsImpl>(packet);
  ReadBoth<LoaderRpcUpdateSummaryOptionsImpl>(packet);
  ReadBoth<LoaderRpcDeviceBackupOptionsImpl>(packet);
  ReadBoth<LoaderRpcDevicePartitionOptionsImpl>(packet);
  ReadBoth<LoaderRpcDeviceProvisionOptionsImpl>(packet);
  ReadBoth<LoaderRpcDeviceSaveOptionsImpl>(packet);
  // ReadKind hands over a record that the caller must delete; deleting null does nothing.
  delete LoaderRpcDeviceUpdateOptionsImpl::ReadKind(packet);

  LoaderRpcUpdateSummaryImpl summary;
  summary.ReadResults(packet);
  for (int32_t i = 0; i < summary.GetAppCount(); ++i) {
    // Every child walk ends: cycles stay flat.
    int32_t steps = 0;
    // Follows first children only. A chain of a million steps or more counts as endless and traps.
    LoaderRpcApp* app = summary.GetApp(i);
    while (app && app->GetChildCount() > 0 && steps++ < 1000000) app = app->GetChild(0);
    if (steps >= 1000000) __builtin_trap();
  }
  // The qualified name calls the base class's reader, here on a summary that ReadResults has
  // already filled.
  summary.RpcDataArray::ReadParams(packet);
  LoaderRpcAppDetailsImpl details;
  details.ReadResults(packet);
  LoaderRpcBundleSummaryImpl bundles;
  bundles.ReadResults(packet);
  bundles.RpcDataArray::ReadParams(packet);
  LoaderRpcTaskSummaryImpl tasks;
  tasks.ReadParams(packet);
  LoaderRpcProgressUpdateDetailsImpl progress;
  progress.ReadParams(packet);
  RpcStrArray texts(nullptr);
  texts.ReadParams(packet);
  texts.ReadResults(packet);
  return 0;
}
