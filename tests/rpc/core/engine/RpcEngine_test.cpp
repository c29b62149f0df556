/*
 * Exercises calls between two engines over the real channel, first against a peer process and then
 * with both ends in this process. One engine starts with null and becomes the listener; its
 * connect string is what the other end starts from. Methods are registered before the start, and
 * calls made on one engine are served by the handlers of the other. Where order matters, handlers
 * stop at events and the test goes on only once it knows where they are. Worker threads report
 * through atomics, futures or a join, and the checks follow on the test's thread.
 */
#include "rpc/core/engine/RpcEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ipc/IPCSharedMemory.h"
#include "platform/core/LastError.h"
#include "platform/threading/Event.h"
#include "platform/threading/FileMapping.h"
#include "platform/threading/ThreadApi.h"
#include "rpc/support/PeerProcess.h"

namespace {

using CTRPC::RpcEngine;
using CTRPC::RpcEngineOptions;
using CTRPC::RpcPacket;

const GUID kServed = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
// Registered in-process with a null handler: the id is taken, yet a query for it must answer
// false, just as for an id that was not registered.
const GUID kNullHandler = {0xFFEEDDCC, 0xBBAA, 0x9988, {0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}};
const GUID kUnknown = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};

// A handler whose Invoke runs the given function.
class FunctionHandler : public CTRPC::RpcCallHandler {
 public:
  using Body = std::function<bool(const RpcPacket&, RpcPacket&)>;
  explicit FunctionHandler(Body body) : body_(std::move(body)) {}
  // True passes the call on to Invoke, so a call to this handler always waits its turn on the
  // handler thread.
  bool Peek(const std::u16string&, const RpcPacket&, RpcPacket&) override { return true; }
  bool Invoke(const std::u16string&, const RpcPacket& params, RpcPacket& results) override {
    return body_(params, results);
  }

 private:
  Body body_;
};

RpcEngineOptions ShortOptions() {
  RpcEngineOptions options;
  options.acknowledgementTimeoutMs = 200;
  // A third of the 150 ms for which StopReleasesAWaitingCallAndWaitsForARunningHandler keeps its
  // handler busy, so Stop there has to go through more than one step.
  options.stopStepMs = 50;
  return options;
}

// The peer is another process: on a loaded machine it can take far longer
// than 200 ms to take a frame, which would fail a call that is merely slow
// (a dead peer's call then ends after two of these).
RpcEngineOptions PeerOptions() {
  RpcEngineOptions options = ShortOptions();
  options.acknowledgementTimeoutMs = 1000;
  return options;
}

// Covers the engine's own tags (id, type, status) as well as values set by a handler, so comparing
// the whole map also shows a tag too many.
std::map<std::string, int32_t> Ints(const RpcPacket& packet) {
  return {packet.tags().ints().begin(), packet.tags().ints().end()};
}

// The test as listener, rpc-test-peer as connector.
class PeerEngineTest : public ::testing::Test {
 protected:
  // The peer comes last, since it needs the connect string of a started engine, and "cb" is
  // registered before it can possibly call back.
  void SetUp() override {
    engine_.RegisterMethod(u"cb", &callback_);
    engine_.Start(nullptr);
    ASSERT_TRUE(engine_.IsStarted());
    peer_ = std::make_unique<PeerProcess>(engine_.GetConnectString());
    ASSERT_TRUE(peer_->started());
  }
  void TearDown() override {
    // Can be the second Stop for this engine: the test with the dying peer already stops it
    // itself.
    engine_.Stop();
    peer_.reset();
  }

  // The check on Call's result only says that the call came to an end with an answer. Whether the
  // method ran is in `status`: "nope" passes here and gives 0.
  RpcPacket CallPeer(const char16_t* method, int32_t* status, const RpcPacket& params = RpcPacket()) {
    RpcPacket results;
    EXPECT_TRUE(engine_.Call(method, status, params, &results));
    return results;
  }

  // Lines up to and including the first of `method`.
  PeerLine LineOf(const std::string& method) {
    // Lines passed over on the way are consumed and stay only in seen_, so names must be asked for
    // in the order they are expected. An empty line ends the search with a default PeerLine.
    for (;;) {
      std::string line = peer_->NextLine();
      if (line.empty()) return {};
      PeerLine parsed = PeerLine::Parse(line);
      seen_.push_back(parsed);
      if (parsed.method == method) return parsed;
    }
  }

  std::atomic<unsigned long> callbackThread_{0};
  // cbGo_ starts set, so the callback runs straight through unless a test resets it first.
  // cbEntered_ starts unset and tells the test that the callback is running.
  SyncEvent cbEntered_{true, false}, cbGo_{true, true};
  FunctionHandler callback_{[this](const RpcPacket& params, RpcPacket& results) {
    callbackThread_ = win::GetCurrentThreadId();
    cbEntered_.Set();
    // The largest timeout there is, in effect a wait without limit; the callback goes on only when
    // cbGo_ is set.
    cbGo_.Wait(~uint64_t{0});
    int32_t value = 0;
    params.GetParamInt("v", &value);
    results.SetResultInt("cb", value + 1);
    return true;
  }};
  // Declared after callback_ and the events, hence destroyed before them: its handler thread uses
  // them as long as the engine runs.
  RpcEngine engine_{PeerOptions()};
  std::unique_ptr<PeerProcess> peer_;
  std::vector<PeerLine> seen_;
};

TEST_F(PeerEngineTest, CallsReachThePeersMethods) {
  int32_t status = -1;
  RpcPacket params;
  params.SetParamInt("a", 5);
  params.SetParamString("s", u"x");
  params.SetParamInt("unexpected", 9);
  RpcPacket results = CallPeer(u"echo", &status, params);
  EXPECT_EQ(status, 1);
  int32_t a = 0;
  std::u16string s;
  EXPECT_TRUE(results.GetResultInt("a", &a) && a == 5);
  EXPECT_TRUE(results.GetResultString("s", &s) && s == u"x");
  EXPECT_TRUE(results.GetResultInt("unexpected", &a) && a == 9);  // copied though nobody asked
  // 2 is the type of a response; a call carries 1, as TheCallsOwnTagsStandOverParamsOfTheSameName
  // shows.
  EXPECT_EQ(results.GetType(), 2);
  EXPECT_EQ(results.GetMethod(), u"echo");
  EXPECT_EQ(results.GetStatus(), 1);
  // A call's id is the id of the thread that made it, and the response brings it back. This is how
  // threads calling at the same time can tell their answers apart.
  EXPECT_EQ(results.GetId(), static_cast<int32_t>(win::GetCurrentThreadId()));

  results = CallPeer(u"nope", &status);
  EXPECT_EQ(status, 0);
  const int32_t id = static_cast<int32_t>(win::GetCurrentThreadId());
  // An unknown method is still answered, but only with the engine's own tags. The single string
  // checked next is the method name.
  EXPECT_EQ(Ints(results), (std::map<std::string, int32_t>{{"id", id}, {"status", 0}, {"type", 2}}));
  EXPECT_EQ(results.tags().strings().size(), 1u);
  EXPECT_EQ(results.GetMethod(), u"nope");

  results = CallPeer(u"fail", &status);
  EXPECT_EQ(status, 0);
  // Again just id, status and type: a method that fails sends no result values.
  EXPECT_EQ(Ints(results).size(), 3u);

  results = CallPeer(u"peek_false", &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(results.GetResultInt("peeked", &a) && a == 1);

  EXPECT_TRUE(engine_.QueryInterface(kServed));
  EXPECT_FALSE(engine_.QueryInterface(kNullHandler));
  EXPECT_FALSE(engine_.QueryInterface(kUnknown));
}

TEST_F(PeerEngineTest, PeekAnswersWhileACallBlocksAndInvokesRunInOrderOnOneThread) {
  int32_t blockStatus = -1;
  auto block = std::async(std::launch::async, [&] { return CallPeer(u"block", &blockStatus); });
  // From here on the peer's handler thread is known to be busy, so what follows really tests calls
  // that arrive meanwhile.
  ASSERT_EQ(LineOf("block:start").method, "block:start");
  int32_t status = 0;
  CallPeer(u"peek_false", &status);  // answered while "block" still runs
  EXPECT_EQ(status, 1);
  int32_t echoStatus = 0;
  // Needs a thread of its own, because this Call cannot return before "block" has ended, and it is
  // this thread that has to send "release".
  auto echo = std::async(std::launch::async, [&] { return CallPeer(u"echo", &echoStatus); });
  // Has to take effect while the handler thread is still held; if it waited its turn behind
  // "block", neither would ever finish.
  CallPeer(u"release", &status);
  block.get();
  echo.get();
  EXPECT_EQ(blockStatus, 1);
  EXPECT_EQ(echoStatus, 1);
  const PeerLine blockDone = LineOf("block");
  const PeerLine echoDone = LineOf("echo");
  EXPECT_GT(echoDone.order, blockDone.order);
  // The same thread for both, so the later order number means that echo waited its turn and did
  // not run beside "block".
  EXPECT_EQ(echoDone.thread, blockDone.thread);
  EXPECT_EQ(seen_.front().method, "block:start");
}

TEST_F(PeerEngineTest, NestedCallsAreServedInsideTheCallThatMadeThem) {
  int32_t status = 0;
  RpcPacket params;
  // callback_ adds one, so 42 in the answer shows the whole round trip: 41 out to the peer, back
  // into this engine's "cb", and the sum returned inside the outer answer.
  params.SetParamInt("v", 41);
  RpcPacket results = CallPeer(u"call_back", &status, params);
  EXPECT_EQ(status, 1);
  int32_t value = 0;
  EXPECT_TRUE(results.GetResultInt("cb", &value));
  EXPECT_EQ(value, 42);
  EXPECT_NE(callbackThread_.load(), 0ul);
  // The test's thread is waiting inside Call meanwhile; the nested call must be served by another
  // thread of the engine.
  EXPECT_NE(callbackThread_.load(), static_cast<unsigned long>(win::GetCurrentThreadId()));

  // A call queued behind "call_back" runs only once it has answered.
  cbGo_.Reset();
  // Still set from the first call. Without the reset the wait below would pass before the second
  // callback has begun.
  cbEntered_.Reset();
  auto first = std::async(std::launch::async, [&] {
    int32_t s = 0;
    return CallPeer(u"call_back", &s, params);
  });
  ASSERT_EQ(cbEntered_.Wait(20000), 1);
  auto second = std::async(std::launch::async, [&] {
    int32_t s = 0;
    return CallPeer(u"echo", &s);
  });
  cbGo_.Set();
  first.get();
  second.get();
  LineOf("call_back");
  LineOf("echo");
  EXPECT_EQ(seen_.back().method, "echo");
}

TEST_F(PeerEngineTest, APeerThatDiesLeavesItsCallWaitingUntilStop) {
  int32_t status = -1;
  RpcPacket results;
  bool answered = false;
  // On a thread of its own, since this call stays blocked until the Stop further down.
  std::thread blocked([&] { answered = engine_.Call(u"block", &status, RpcPacket(), &results); });
  ASSERT_EQ(LineOf("block:start").method, "block:start");
  peer_->Kill();
  int32_t later = 7;
  RpcPacket none;
  EXPECT_FALSE(engine_.Call(u"echo", &later, RpcPacket(), &none));  // after the acknowledgement time
  // A call that fails on a started engine writes 0 over the 7. Before Start and after Stop the
  // status is left alone, see GateStopAndRestart.
  EXPECT_EQ(later, 0);
  EXPECT_TRUE(engine_.IsStarted());
  later = 7;
  EXPECT_FALSE(engine_.Call(u"echo", &later, RpcPacket(), &none));  // at once now
  engine_.Stop();
  // The join comes before the checks because answered, status and results are plain variables
  // written by that thread.
  blocked.join();
  // Call returns true for a call that was taken by the peer and then released by Stop. The empty
  // results tell it from a real answer, which carries at least id, type, status and method.
  EXPECT_TRUE(answered);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(results.tags().empty());
}

// ---- both engines in this process, over the real channel ----
// Handlers are made before the pair so that they outlive its engines: a
// handler hears that its answer went out when the caller may have it already.

struct EnginePair {
  explicit EnginePair(const RpcEngineOptions& options = ShortOptions()) : listener(options), connector(options) {}
  // The listener goes first, since the connector starts from its connect string. The string is
  // fetched anew each time, so a pair that was stopped can be started again.
  bool Start() {
    listener.Start(nullptr);
    const std::string text = listener.GetConnectString();
    connector.Start(text.c_str());
    return listener.IsStarted() && connector.IsStarted();
  }
  // Destroyed in reverse order, the connector before the listener.
  RpcEngine listener, connector;
};

TEST(RpcEngineInProcess, ManyThreadsEachGetTheirOwnAnswers) {
  FunctionHandler echo([](const RpcPacket& params, RpcPacket& results) {
    int32_t n = 0;
    params.GetParamInt("n", &n);
    results.SetResultInt("n", n);
    return true;
  });
  EnginePair pair;
  ASSERT_TRUE(pair.connector.RegisterMethod(u"echo", &echo));
  ASSERT_TRUE(pair.Start());
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        RpcPacket params, results;
        // No two calls share a number: thread 3 sends 3007 in its eighth round and no other thread
        // does, so an answer delivered to the wrong caller shows up as wrong.
        params.SetParamInt("n", t * 1000 + i);
        int32_t status = 0, n = -1;
        if (!pair.listener.Call(u"echo", &status, params, &results) || status != 1 ||
            !results.GetResultInt("n", &n) || n != t * 1000 + i ||
            results.GetId() != static_cast<int32_t>(win::GetCurrentThreadId()))
          ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Calls that reach an engine while its request handler is inside a call of
// its own (so that call's waiting thread takes them from the channel) are
// routed in the order they came and invoked after it, one at a time.
TEST(RpcEngineInProcess, CallsTakenByAWaitingHandlerRunInArrivalOrder) {
  constexpr int kSteps = 12;
  SyncEvent innerEntered{true, false}, release{true, false};
  std::mutex lock;
  std::condition_variable peeked;
  std::vector<int> peeks, invokes;
  std::atomic<int> inside{0}, overlaps{0};
  std::atomic<unsigned long> handlerThread{0};
  std::atomic<int> otherThreads{0};
  auto enter = [&] {
    // `inside` counts the invokes running now; one that finds it above zero has overlapped
    // another.
    if (inside.fetch_add(1) != 0) ++overlaps;
    const unsigned long self = win::GetCurrentThreadId();
    unsigned long expected = 0;
    // The first invoke stores its thread id in place of 0. For later ones the exchange fails and
    // loads the stored id into `expected`, which must then equal their own.
    if (!handlerThread.compare_exchange_strong(expected, self) && expected != self) ++otherThreads;
  };
  // Runs on the listener and keeps the connector's "outer" waiting in its nested call until the
  // test sets `release`.
  FunctionHandler inner([&](const RpcPacket&, RpcPacket&) {
    innerEntered.Set();
    release.Wait(~uint64_t{0});
    return true;
  });
  // Filled in once the pair exists, as the handlers have to be made before it; "outer" reads it
  // only when called, which is after Start.
  RpcEngine* connectorEngine = nullptr;
  FunctionHandler outer([&](const RpcPacket&, RpcPacket& results) {
    enter();
    int32_t status = 0;
    RpcPacket answer;
    const bool called = connectorEngine->Call(u"inner", &status, RpcPacket(), &answer) && status == 1;
    {
      std::lock_guard<std::mutex> hold(lock);
      // Marks the place of "outer" among the steps, which are numbered from 0. It is added after
      // the nested call has returned, so a step invoked during that wait would stand before it.
      invokes.push_back(-1);
    }
    results.SetResultInt("called", called ? 1 : 0);
    inside.fetch_sub(1);
    return true;
  });
  class Step : public CTRPC::RpcCallHandler {
   public:
    // One callback records both stages: false when a call is routed (Peek), true when it runs
    // (Invoke).
    explicit Step(std::function<void(int, bool)> record) : record_(std::move(record)) {}
    bool Peek(const std::u16string&, const RpcPacket& params, RpcPacket&) override {
      int32_t n = -1;
      params.GetParamInt("n", &n);
      record_(n, false);
      return true;
    }
    bool Invoke(const std::u16string&, const RpcPacket& params, RpcPacket& results) override {
      int32_t n = -1;
      params.GetParamInt("n", &n);
      record_(n, true);
      results.SetResultInt("n", n);
      return true;
    }

   private:
    std::function<void(int, bool)> record_;
  } step([&](int n, bool invoked) {
    // Only invokes are counted. Peeks are meant to come while "outer" is still inside and would
    // otherwise be taken for overlaps.
    if (invoked) enter();
    {
      std::lock_guard<std::mutex> hold(lock);
      (invoked ? invokes : peeks).push_back(n);
    }
    if (invoked) inside.fetch_sub(1);
    else peeked.notify_all();
  });
  EnginePair pair(PeerOptions());
  connectorEngine = &pair.connector;
  ASSERT_TRUE(pair.listener.RegisterMethod(u"inner", &inner));
  ASSERT_TRUE(pair.connector.RegisterMethod(u"outer", &outer));
  ASSERT_TRUE(pair.connector.RegisterMethod(u"step", &step));
  ASSERT_TRUE(pair.Start());

  auto outerCall = std::async(std::launch::async, [&] {
    int32_t status = 0, called = 0;
    RpcPacket results;
    return pair.listener.Call(u"outer", &status, RpcPacket(), &results) && status == 1 &&
           results.GetResultInt("called", &called) && called == 1;
  });
  // Once "inner" has begun, the connector's handler thread is known to be waiting in its own call,
  // the state in which the steps must arrive.
  ASSERT_EQ(innerEntered.Wait(20000), 1);
  // Each step is sent only once the one before was routed, so they come in
  // this order; each from its own thread, as callers of the host would.
  std::vector<std::future<bool>> steps;
  for (int n = 0; n < kSteps; ++n) {
    // `n` is captured by value because the loop moves on while this thread still waits for its
    // answer.
    steps.push_back(std::async(std::launch::async, [&, n] {
      RpcPacket params, results;
      params.SetParamInt("n", n);
      int32_t status = 0, back = -1;
      return pair.listener.Call(u"step", &status, params, &results) && status == 1 &&
             results.GetResultInt("n", &back) && back == n;
    }));
    std::unique_lock<std::mutex> hold(lock);
    // Step n has been routed when there are n + 1 entries, so step 0 waits for a size of 1. The
    // size is tested under the lock, so a notification sent before the wait began is not missed.
    ASSERT_TRUE(peeked.wait_for(hold, std::chrono::seconds(20), [&] { return static_cast<int>(peeks.size()) > n; }));
  }
  // Sets off the rest: "inner" answers, "outer" finishes, and only then may the queued steps run.
  release.Set();
  EXPECT_TRUE(outerCall.get());
  for (auto& call : steps) EXPECT_TRUE(call.get());

  std::vector<int> inOrder;
  for (int n = 0; n < kSteps; ++n) inOrder.push_back(n);
  std::vector<int> expectedInvokes = {-1};  // "outer" answers first
  // With 12 steps this gives -1, 0, 1 and so on up to 11.
  expectedInvokes.insert(expectedInvokes.end(), inOrder.begin(), inOrder.end());
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(peeks, inOrder);
  EXPECT_EQ(invokes, expectedInvokes);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(otherThreads.load(), 0);
}

// Both engines call each other from several threads at once, the
// listener's calls half of the time nested (answered with a call back to
// it; one way only, as each end has one request handler): every call gets
// its own answer, each engine's handlers run one at a time on one thread.
TEST(RpcEngineInProcess, CallsBothWaysAndNestedEachGetTheirOwnAnswers) {
  constexpr int kThreads = 4, kCalls = 150;
  // One for each engine, shared by all its handlers, so that "twice" and "nested" on the connector
  // are also checked against each other.
  struct Side {
    std::atomic<int> inside{0}, overlaps{0}, otherThreads{0};
    std::atomic<unsigned long> thread{0};
    void Enter() {
      if (inside.fetch_add(1) != 0) ++overlaps;
      const unsigned long self = win::GetCurrentThreadId();
      unsigned long expected = 0;
      if (!thread.compare_exchange_strong(expected, self) && expected != self) ++otherThreads;
    }
  } listenerSide, connectorSide;
  // Filled in after the pair is made. The handlers hold the array by reference and so see the
  // engines by the time they are called.
  RpcEngine* engines[2] = {nullptr, nullptr};
  auto twice = [](Side& side) {
    return FunctionHandler([&side](const RpcPacket& params, RpcPacket& results) {
      side.Enter();
      int32_t n = 0;
      params.GetParamInt("n", &n);
      results.SetResultInt("n", n * 2);
      side.inside.fetch_sub(1);
      return true;
    });
  };
  // "nested" asks the other end (through its engine) for "twice" of its
  // number and adds one.
  auto nested = [&](Side& side, int through) {
    return FunctionHandler([&side, &engines, through](const RpcPacket& params, RpcPacket& results) {
      side.Enter();
      int32_t n = 0, status = 0, back = -1;
      params.GetParamInt("n", &n);
      RpcPacket ask, answer;
      ask.SetParamInt("n", n);
      const bool called = engines[through]->Call(u"twice", &status, ask, &answer) && status == 1 &&
                          answer.GetResultInt("n", &back);
      // -1 for a failed inner call can't be mistaken for a good answer, which is 2n + 1 and so at
      // least 1.
      results.SetResultInt("n", called ? back + 1 : -1);
      side.inside.fetch_sub(1);
      return true;
    });
  };
  FunctionHandler listenerTwice = twice(listenerSide), connectorTwice = twice(connectorSide);
  // Index 1 is the connector's own engine: calling through it reaches the "twice" of the listener.
  FunctionHandler connectorNested = nested(connectorSide, 1);
  EnginePair pair(PeerOptions());
  engines[0] = &pair.listener;
  engines[1] = &pair.connector;
  ASSERT_TRUE(pair.listener.RegisterMethod(u"twice", &listenerTwice));
  ASSERT_TRUE(pair.connector.RegisterMethod(u"twice", &connectorTwice));
  ASSERT_TRUE(pair.connector.RegisterMethod(u"nested", &connectorNested));
  ASSERT_TRUE(pair.Start());
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2 * kThreads; ++t) {
    callers.emplace_back([&, t] {
      // Even threads call from the listener, odd ones from the connector, four each.
      RpcEngine& from = t % 2 ? pair.connector : pair.listener;
      for (int i = 0; i < kCalls; ++i) {
        // Numbers are unique over all threads, and the parity of the answer tells which method
        // gave it. Thread 2 sends 304 in round 4 as "nested" and expects 609; in round 5 it sends
        // 305 as "twice" and expects 610.
        const int n = t * kCalls + i;
        const bool deep = t % 2 == 0 && i % 2 == 0;
        RpcPacket params, results;
        params.SetParamInt("n", n);
        int32_t status = 0, back = -1;
        if (!from.Call(deep ? u"nested" : u"twice", &status, params, &results) || status != 1 ||
            !results.GetResultInt("n", &back) || back != (deep ? 2 * n + 1 : 2 * n) ||
            results.GetId() != static_cast<int32_t>(win::GetCurrentThreadId()))
          ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  for (Side* side : {&listenerSide, &connectorSide}) {
    // Holds only if the connector's handler thread, while waiting in its nested call, leaves other
    // invokes queued.
    EXPECT_EQ(side->overlaps.load(), 0);
    EXPECT_EQ(side->otherThreads.load(), 0);
  }
}

// The reserved tags of a call are the engine's own, whatever the params
// hold under those names; the params themselves are left as they were.
TEST(RpcEngineInProcess, TheCallsOwnTagsStandOverParamsOfTheSameName) {
  std::map<std::string, int32_t> seenInts;
  std::u16string seenMethod, seenValue;
  FunctionHandler record([&](const RpcPacket& params, RpcPacket&) {
    seenInts = Ints(params);
    seenMethod = params.GetMethod();
    params.GetParamString("s", &seenValue);
    return true;
  });
  EnginePair pair;
  ASSERT_TRUE(pair.connector.RegisterMethod(u"record", &record));
  ASSERT_TRUE(pair.Start());
  RpcPacket params;
  params.SetMethod(u"not this");
  params.SetId(5);
  params.SetType(3);
  // Strings and ints are kept apart, so this "id" does not clash with the int tag of the same
  // name.
  params.tags().setString("id", u"a string under a reserved name stays");
  params.SetParamString("s", u"value");
  // A copy taken before the call, to show at the end that Call did not write its own tags into the
  // caller's packet.
  const stringtagpacket before = params.tags();
  int32_t status = 0;
  RpcPacket results;
  ASSERT_TRUE(pair.listener.Call(u"record", &status, params, &results));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(seenMethod, u"record");
  // Neither the 5 nor the 3 arrives: the id is the calling thread's, and 1 is the type of a call.
  EXPECT_EQ(seenInts, (std::map<std::string, int32_t>{{"id", static_cast<int32_t>(win::GetCurrentThreadId())},
                                                      {"type", 1}}));
  EXPECT_EQ(seenValue, u"value");
  EXPECT_TRUE(params.tags() == before);
}

// A handled call's storage serves the next one: each call's handler sees
// exactly that call's params, nothing left of an earlier call's values or
// names, whether a value grows, shrinks or goes.
TEST(RpcEngineInProcess, EachCallSeesOnlyItsOwnParams) {
  std::vector<stringtagpacket::StringMap> seen;
  FunctionHandler record([&](const RpcPacket& params, RpcPacket&) {
    // Has to be a copy, as the packet's storage is used again for the next call.
    seen.push_back(params.tags().strings());
    return true;
  });
  EnginePair pair;
  ASSERT_TRUE(pair.connector.RegisterMethod(u"record", &record));
  ASSERT_TRUE(pair.Start());
  // The third value is longer than the first and so outgrows storage kept from it as well. The
  // fourth call drops both earlier names, and the last has no params, so its handler must see the
  // method alone.
  const std::vector<stringtagpacket::StringMap> sent = {
      {{"param:s", std::u16string(3000, u'a')}},
      {{"param:s", u"b"}, {"param:t", u"t"}},
      {{"param:s", std::u16string(5000, u'c')}},
      {{"param:u", u"u"}},
      {},
  };
  for (const auto& strings : sent) {
    RpcPacket params;
    // Set on the tags directly, so the names travel exactly as written here, prefix included.
    for (const auto& [name, value] : strings) params.tags().setString(name, value);
    int32_t status = 0;
    RpcPacket results;
    ASSERT_TRUE(pair.listener.Call(u"record", &status, params, &results));
    EXPECT_EQ(status, 1);
  }
  ASSERT_EQ(seen.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    auto expected = sent[i];
    // The engine adds the method name to the caller's strings; any other extra entry would be left
    // over from an earlier call.
    expected["method"] = u"record";
    EXPECT_EQ(seen[i], expected) << i;
  }
}

TEST(RpcEngineInProcess, InterfaceQueries) {
  FunctionHandler any([](const RpcPacket&, RpcPacket&) { return true; });
  EnginePair pair;
  ASSERT_TRUE(pair.connector.RegisterInterface(kServed, &any));
  ASSERT_TRUE(pair.connector.RegisterInterface(kNullHandler, nullptr));
  // An id can be registered once; the second attempt is refused.
  EXPECT_FALSE(pair.connector.RegisterInterface(kServed, &any));
  // The first three fields are written with their low byte first (0x00112233 as 33221100, 0x4455
  // as 5544, 0x6677 as 7766), the last eight bytes in their own order.
  EXPECT_EQ(RpcEngine::InterfaceIdText(kServed), u"33221100554477668899aabbccddeeff");
  ASSERT_TRUE(pair.Start());
  EXPECT_TRUE(pair.listener.QueryInterface(kServed));
  EXPECT_FALSE(pair.listener.QueryInterface(kNullHandler));
  EXPECT_FALSE(pair.listener.QueryInterface(kUnknown));
  EXPECT_FALSE(pair.connector.QueryInterface(kServed));  // the listener registered nothing
}

TEST(RpcEngineInProcess, GateStopAndRestart) {
  RpcEngine lonely(ShortOptions());
  int32_t status = 7;
  RpcPacket results;
  EXPECT_FALSE(lonely.Call(u"x", &status, RpcPacket(), &results));  // before Start
  EXPECT_EQ(status, 7);
  lonely.Start(nullptr);
  ASSERT_TRUE(lonely.IsStarted());
  std::promise<bool> gated;
  std::thread waiter([&] {
    int32_t s = 7;
    RpcPacket r;
    // The engine is started but has no peer, so the call waits to be let through and has not been
    // sent.
    gated.set_value(lonely.Call(u"x", &s, RpcPacket(), &r));
  });
  auto released = gated.get_future();
  EXPECT_EQ(released.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);  // held at the gate
  lonely.Stop();
  // False, because the call never went out. A call that a handler already has is released by Stop
  // with true and status 0 instead.
  EXPECT_FALSE(released.get());
  waiter.join();
  EXPECT_FALSE(lonely.Call(u"x", &status, RpcPacket(), &results));  // after Stop
  EXPECT_EQ(status, 7);

  FunctionHandler ok([](const RpcPacket&, RpcPacket&) { return true; });
  EnginePair pair;
  // A null name is refused, and so is a name already taken, as tried two lines further down.
  EXPECT_FALSE(pair.connector.RegisterMethod(nullptr, &ok));
  ASSERT_TRUE(pair.connector.RegisterMethod(u"ok", &ok));
  EXPECT_FALSE(pair.connector.RegisterMethod(u"ok", &ok));
  ASSERT_TRUE(pair.Start());
  EXPECT_TRUE(pair.listener.Call(u"ok", &status, RpcPacket(), &results));
  EXPECT_EQ(status, 1);
  pair.connector.Stop();
  pair.listener.Stop();
  ASSERT_TRUE(pair.Start());  // registrations kept
  EXPECT_TRUE(pair.listener.Call(u"ok", &status, RpcPacket(), &results));
  EXPECT_EQ(status, 1);
}

TEST(RpcEngineInProcess, StopReleasesAWaitingCallAndWaitsForARunningHandler) {
  SyncEvent entered(true, false), leave(true, false);
  std::atomic<bool> handlerDone{false};
  FunctionHandler slow([&](const RpcPacket&, RpcPacket&) {
    entered.Set();
    leave.Wait(~uint64_t{0});
    // Set only after the wait, so finding it true once the connector's Stop has returned proves
    // that Stop waited for the handler.
    handlerDone = true;
    return true;
  });
  EnginePair pair;
  ASSERT_TRUE(pair.connector.RegisterMethod(u"slow", &slow));
  ASSERT_TRUE(pair.Start());
  int32_t status = -1;
  RpcPacket results;
  bool answered = false;
  std::thread caller([&] { answered = pair.listener.Call(u"slow", &status, RpcPacket(), &results); });
  // The handler must be running before either Stop, or the call could still be waiting to be sent
  // and would be released differently.
  ASSERT_EQ(entered.Wait(20000), 1);
  pair.listener.Stop();  // the caller's side: released at once
  caller.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(results.tags().empty());

  // The handler's side outlasts several stop steps; Stop returns after it.
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    leave.Set();
  });
  pair.connector.Stop();
  EXPECT_TRUE(handlerDone.load());
  finisher.join();
}

TEST(RpcEngineInProcess, NoNameOpensOnceThePeersKnowEachOther) {
  FunctionHandler ok([](const RpcPacket&, RpcPacket&) { return true; });
  EnginePair pair;
  ASSERT_TRUE(pair.connector.RegisterMethod(u"ok", &ok));
  pair.listener.Start(nullptr);
  ASSERT_TRUE(pair.listener.IsStarted());
  {
    // Before the peer comes the objects are there: the user's own, private.
    IPCSharedMemory* channel = pair.listener.channel();
    // The named objects appear as files in /dev/shm, with the effective user's id in their names.
    const std::string prefix = "/dev/shm/loader-" + std::to_string(geteuid());
    for (const auto& [kind, name] : {std::pair{"-shm-", &channel->bufferName()},
                                     std::pair{"-event-", &channel->sendEventName()},
                                     std::pair{"-event-", &channel->sendCompleteEventName()}}) {
      struct stat info {};
      ASSERT_EQ(stat((prefix + kind + std::string(name->begin(), name->end())).c_str(), &info), 0);
      // The mask leaves the permission bits: read and write for the owner, nothing for group or
      // others.
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      EXPECT_EQ(info.st_uid, geteuid());
    }
  }
  const std::string text = pair.listener.GetConnectString();
  pair.connector.Start(text.c_str());
  ASSERT_TRUE(pair.connector.IsStarted());
  int32_t status = 0;
  RpcPacket results;
  // An answered call shows that both ends have met before the names are tried.
  ASSERT_TRUE(pair.listener.Call(u"ok", &status, RpcPacket(), &results));
  for (RpcEngine* engine : {&pair.listener, &pair.connector}) {
    // The channel still reports its names after the objects can no longer be opened by them, which
    // is what lets the test try.
    IPCSharedMemory* channel = engine->channel();
    for (const std::u16string* name : {&channel->sendEventName(), &channel->sendCompleteEventName()}) {
      std::string narrow(name->begin(), name->end());
      EXPECT_EQ(win::OpenEventA(win::SYNCHRONIZE, FALSE, narrow.c_str()), nullptr);
      // The error matters: the name must be gone, not merely closed to this caller.
      EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    }
    std::string buffer(channel->bufferName().begin(), channel->bufferName().end());
    EXPECT_EQ(win::OpenFileMappingA(win::FILE_MAP_ALL_ACCESS, FALSE, buffer.c_str()), nullptr);
  }
  ASSERT_TRUE(pair.connector.Call(u"nothing", &status, RpcPacket(), &results));  // still both ways
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(pair.listener.Call(u"ok", &status, RpcPacket(), &results));
  EXPECT_EQ(status, 1);
}

}  // namespace
