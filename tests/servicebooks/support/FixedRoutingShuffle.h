#pragma once
// Keeps the routing numbers in the order written while it lives: the
// shuffle of EncodeRoutingInfo swaps each item with itself.

#include "servicebooks/settings/RoutingInfo.h"

namespace servicebooks_test {

class FixedRoutingShuffle {
 public:
  FixedRoutingShuffle() : previous_(SetRoutingShuffleSource([](uint32_t bound) { return bound - 1; })) {}
  ~FixedRoutingShuffle() { SetRoutingShuffleSource(previous_); }
  FixedRoutingShuffle(const FixedRoutingShuffle&) = delete;
  FixedRoutingShuffle& operator=(const FixedRoutingShuffle&) = delete;

 private:
  RoutingShuffleSource previous_;
};

}  // namespace servicebooks_test
