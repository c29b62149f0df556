#pragma once
// Routes every packet from the channel by "type": queries are answered at
// once, calls go to the request handler's Accept, responses complete their
// waiting calls; anything else is dropped. Packets are routed one at a
// time, in the order they came, under one routing lock, by whichever
// engine thread took them: a thread that waits anyway (a caller waiting
// for its response, the idle request handler) takes frames itself through
// Follow, so a packet for it needs no hand-off. The dispatcher's own thread
// routes the packets the channel took while nobody followed.

#include <atomic>
#include <mutex>

#include "foundation/ipc/InterProcessCommunication.h"
#include "foundation/threads/Thread.h"

class SyncEvent;

class InterProcessCommunication;

namespace CTRPC {

class RpcRequestHandler;
class RpcResponseHandler;
class RpcPacket;

class RpcDispatcher : public Thread {
 public:
  RpcDispatcher(InterProcessCommunication* channel, RpcRequestHandler* requests, RpcResponseHandler* responses)
      : channel_(channel), requests_(requests), responses_(responses) {}
  ~RpcDispatcher() override;

  void SetStopFlag() { stop_.store(true); }
  // One packet's routing, with the routing lock held (or no thread started).
  void Route(RpcPacket&& packet);
  // Waits for a frame or one of `wakes` (kWoken, its index in `woken`);
  // a packet taken is routed before this returns (kTaken or, when another
  // thread routed the packets first, kNothing). kUnsupported or kClosed:
  // this channel cannot be followed now; wait on the events instead.
  IpcInOrder Follow(SyncEvent* const* wakes, unsigned count, int32_t timeoutMs, unsigned* woken);
  // A caller follows from now on: the request handler leaves it the frames.
  void CallerFollows();

 protected:
  void Run() override;

 private:
  InterProcessCommunication* channel_;
  RpcRequestHandler* requests_;
  RpcResponseHandler* responses_;
  std::atomic<bool> stop_{false};
  std::mutex routing_;
};

}  // namespace CTRPC
