/*
 * Feeds packets to the routing stages on the test's own thread and reads the answers from a
 * channel that records what is sent. The dispatcher passes a packet on by its type, the request
 * handler peeks or answers through the sender, and all of them look up one shared registry. A call
 * that was queued stays there, since nothing here takes it out, so the last test calls Handle
 * itself to see a finished answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "rpc/core/engine/RpcDispatcher.h"
#include "rpc/core/engine/RpcEngine.h"
#include "rpc/core/engine/RpcRegistry.h"
#include "rpc/core/engine/RpcRequestHandler.h"
#include "rpc/core/engine/RpcResponseHandler.h"
#include "rpc/core/engine/RpcSender.h"
#include "rpc/support/RecordingChannel.h"

namespace {

using namespace CTRPC;

class Recording : public RpcCallHandler {
 public:
  bool Peek(const std::u16string&, const RpcParams&, RpcResults&) override {
    ++peeks;
    return true;
  }
  bool Invoke(const std::u16string&, const RpcParams&, RpcResults&) override { return true; }
  int peeks = 0;
};

// The routing stages driven by hand: no threads are started.
struct Routing {
  // The stages keep pointers to the members declared before them, so the channel and the registry
  // must stay ahead of them in the struct.
  Routing() : sender(&channel, &registry), requests(&registry, &sender), responses(&registry),
              dispatcher(&channel, &requests, &responses) {
    registry.RegisterMethod(u"m", &handler);
    registry.RegisterInterface(RpcEngine::InterfaceIdBytes(kServed), &handler);
  }
  // Needs at least one sent packet, so check the size of channel.sent first.
  RpcPacket Last() { return RpcPacket(channel.sent.back()); }

  static constexpr GUID kServed = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
  RecordingChannel channel;
  RpcRegistry registry;
  Recording handler;
  RpcSender sender;
  RpcRequestHandler requests;
  RpcResponseHandler responses;
  RpcDispatcher dispatcher;
};

RpcPacket Packet(int32_t type, const char16_t* method) {
  // A negative type leaves the type tag out, and a null method leaves the method out. An empty
  // method is not the same: it is set, as an empty string.
  RpcPacket packet;
  if (type >= 0) packet.SetType(type);
  packet.SetId(77);
  if (method) packet.SetMethod(method);
  return packet;
}

TEST(RpcRouting, InterfaceQueryMethodForms) {
  // An id is read as 32 hex digits in either case. One digit too few or a character such as g
  // gives status 0, while anything after the 32nd is ignored.
  struct Case {
    const char16_t* method;
    int32_t status;
  } cases[] = {
      {u"33221100554477668899aabbccddeeff", 1},
      {u"33221100554477668899AABBCCDDEEFF", 1},  // sent by hand in upper case
      {u"33221100554477668899aabbccddeef", 0},   // 31 digits
      {u"33221100554477668899aabbccddeeffaa", 1},  // only the first 32 count
      {u"3322110055447766889gaabbccddeeff", 0},
      {u"", 0},
  };
  for (const Case& c : cases) {
    // New for each case, so that exactly one sent packet can be expected.
    Routing routing;
    routing.dispatcher.Route(Packet(kRpcInterfaceQuery, c.method));
    ASSERT_EQ(routing.channel.sent.size(), 1u);
    RpcPacket answer = routing.Last();
    EXPECT_EQ(answer.GetStatus(), c.status) << std::string(c.method, c.method + std::char_traits<char16_t>::length(c.method));
    EXPECT_EQ(answer.GetType(), kRpcResponse);
    EXPECT_EQ(answer.GetId(), 77);
    // The method goes back exactly as it came, upper case and surplus digits included.
    EXPECT_EQ(answer.GetMethod(), c.method);
  }
}

TEST(RpcRouting, BadPacketsAreDroppedOrAnsweredWithStatusZero) {
  Routing routing;
  routing.dispatcher.Route(Packet(-1, u"m"));  // no type
  // 9 is no packet type the dispatcher knows, so it is dropped without reaching the handler, like
  // the one with no type.
  routing.dispatcher.Route(Packet(9, u"m"));
  EXPECT_TRUE(routing.channel.sent.empty());
  EXPECT_EQ(routing.handler.peeks, 0);

  routing.dispatcher.Route(Packet(kRpcCall, nullptr));  // no method: answered at once
  ASSERT_EQ(routing.channel.sent.size(), 1u);
  EXPECT_EQ(routing.Last().GetStatus(), 0);
  EXPECT_EQ(routing.Last().GetMethod(), u"");

  // A response nobody waits for is dropped.
  EXPECT_FALSE(routing.registry.Complete(Packet(kRpcResponse, u"m")));
  routing.dispatcher.Route(Packet(kRpcCall, u"m"));  // peeked and queued: nothing sent yet
  EXPECT_EQ(routing.handler.peeks, 1);
  // Still only the answer to the call without a method.
  EXPECT_EQ(routing.channel.sent.size(), 1u);
}

// A handler whose results carry the reserved tags themselves, and one that
// fails: the response is what CompleteResponse makes of the results, for
// one call after another on the same handler thread.
class Answering : public RpcCallHandler {
 public:
  bool Peek(const std::u16string&, const RpcParams&, RpcResults&) override { return true; }
  bool Invoke(const std::u16string& method, const RpcParams&, RpcResults& results) override {
    results.SetResultString("text", u"a result text");
    results.SetResultInt("n", 5);
    // Gives each reserved tag a value that is wrong for this response, so it shows which side
    // wins.
    if (method == u"shadowing") {
      results.SetId(1);
      results.SetType(kRpcCall);
      results.SetStatus(7);
      results.SetMethod(u"other");
    }
    // "failing" returns false after it has set results, so the completed response must deal with
    // values that are already there.
    return method != u"failing";
  }
};

TEST(RpcRouting, HandledCallsAreAnsweredAsCompleteResponseMakesThem) {
  Routing routing;
  Answering answering;
  for (const char16_t* method : {u"plain", u"shadowing", u"failing", u"a much longer method name than the others"})
    routing.registry.RegisterMethod(method, &answering);
  // "plain" and "failing" come again after the long name and after a failure, so anything kept
  // from an earlier call would show up in their answers.
  for (const char16_t* method : {u"plain", u"shadowing", u"failing", u"a much longer method name than the others",
                                 u"plain", u"failing"}) {
    const RpcPacket call = Packet(kRpcCall, method);
    routing.requests.Handle(call);
    // The expected answer is built apart from Handle: the same handler fills a fresh packet, and
    // CompleteResponse finishes it with the handler's result. Handle has to send exactly the same
    // tags.
    RpcPacket expected;
    const bool ran = answering.Invoke(method, call, expected);
    RpcRequestHandler::CompleteResponse(call, ran, &expected);
    ASSERT_FALSE(routing.channel.sent.empty());
    EXPECT_TRUE(routing.channel.sent.back() == expected.tags())
        << std::string(method, method + std::char_traits<char16_t>::length(method));
  }
}

}  // namespace
