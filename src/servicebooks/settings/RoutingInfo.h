#pragma once
// The routing text of the mail server ("(code:...)" groups) encoded as the
// device's routing bytes, for routing kinds 1, 2 and 3.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// The numbers of a group are put in random order. The source answers a
// number below `bound` (bound >= 1).
using RoutingShuffleSource = std::function<uint32_t(uint32_t bound)>;

// Replaces the process-wide source (an empty one restores the random
// default) and gives the previous one back. Tests fix the order with it.
RoutingShuffleSource SetRoutingShuffleSource(RoutingShuffleSource source);

// The room the service-book record header gives the routing bytes.
constexpr size_t kRoutingInfoCapacity = 512;

// Encodes `text` into `out`: the number of bytes written, 0 when nothing
// usable was found (or the kind is not 1, 2 or 3), -1 when the encoding
// does not fit in `capacity` bytes (out then holds nothing usable).
// Malformed groups are skipped.
int EncodeRoutingInfo(int kind, std::string_view text, uint8_t* out, size_t capacity);
