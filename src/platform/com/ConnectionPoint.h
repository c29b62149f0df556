#pragma once
// Connection points: an object offers an outgoing interface, and clients
// advise a sink on it and get a cookie to unadvise with.

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/Unknown.h"

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;
};

namespace win {

inline constexpr IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// Finds the connection point of iid on the object and advises the sink.
HRESULT AtlAdvise(IUnknown* object, IUnknown* sink, REFIID iid, DWORD* cookie);
HRESULT AtlUnadvise(IUnknown* object, REFIID iid, DWORD cookie);

}  // namespace win

namespace platform {

// The sinks advised on one connection point, each held with a reference
// (as the sink's interface of the point) until unadvised. Cookies start at 1
// and are never reused.
class SinkList {
 public:
  SinkList() = default;
  SinkList(const SinkList&) = delete;
  SinkList& operator=(const SinkList&) = delete;
  ~SinkList();

  // Asks the sink for iid; CONNECT_E_CANNOTCONNECT when it lacks it.
  HRESULT Add(IUnknown* sink, REFIID iid, DWORD* cookie);
  // Once it returns, no call through ForEach reaches the sink any more
  // (it waits for calls under way on other threads).
  HRESULT Remove(DWORD cookie);
  // References to every sink, for calls made without the list's lock.
  std::vector<win::ComPtr<IUnknown>> Snapshot() const;
  // Calls fn for every sink advised when the call begins, without the
  // list's lock.
  void ForEach(const std::function<void(IUnknown* sink)>& fn);
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable idle_;
  std::vector<std::pair<DWORD, IUnknown*>> sinks_;
  std::vector<std::thread::id> callers_;  // threads inside ForEach
  DWORD next_ = 1;
};

}  // namespace platform
