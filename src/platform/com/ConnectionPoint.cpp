/*
 * Connects sinks to an object's outgoing interfaces and keeps the list of sinks for the offering
 * side. Calls into sinks are made without the list's lock, so a sink may call back into the list.
 * ForEach records its thread in callers_, and Remove waits on that record before it lets a sink
 * go.
 */
#include "platform/com/ConnectionPoint.h"

namespace win {

namespace {

// Takes two steps, first the container interface and then its point for iid; the first failure is
// returned unchanged.
HRESULT FindPoint(IUnknown* object, REFIID iid, ComPtr<IConnectionPoint>* point) {
  if (!object) return E_POINTER;
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Receive()));
  if (FAILED(hr)) return hr;
  return container->FindConnectionPoint(iid, point->Receive());
}

}  // namespace

HRESULT AtlAdvise(IUnknown* object, IUnknown* sink, REFIID iid, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = FindPoint(object, iid, &point);
  return FAILED(hr) ? hr : point->Advise(sink, cookie);
}

HRESULT AtlUnadvise(IUnknown* object, REFIID iid, DWORD cookie) {
  ComPtr<IConnectionPoint> point;
  HRESULT hr = FindPoint(object, iid, &point);
  return FAILED(hr) ? hr : point->Unadvise(cookie);
}

}  // namespace win

namespace platform {

SinkList::~SinkList() {
  for (auto& [cookie, sink] : sinks_) sink->Release();
}

HRESULT SinkList::Add(IUnknown* sink, REFIID iid, DWORD* cookie) {
  if (!sink || !cookie) return win::E_POINTER;
  // The reference gained from QueryInterface is the one the list keeps, to be released by Remove
  // or the destructor. The query runs before locking because it enters the sink's code.
  IUnknown* held = nullptr;
  if (win::FAILED(sink->QueryInterface(iid, reinterpret_cast<void**>(&held))) || !held)
    return win::CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> hold(lock_);
  *cookie = next_++;
  sinks_.emplace_back(*cookie, held);
  return win::S_OK;
}

HRESULT SinkList::Remove(DWORD cookie) {
  IUnknown* gone = nullptr;
  {
    std::unique_lock<std::mutex> hold(lock_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        gone = it->second;
        sinks_.erase(it);
        break;
      }
    }
    // A sink that unadvises from inside its own call does not wait for
    // itself.
    const auto self = std::this_thread::get_id();
    idle_.wait(hold, [&] {
      return callers_.empty() || std::find(callers_.begin(), callers_.end(), self) != callers_.end();
    });
  }
  if (!gone) return win::CONNECT_E_NOCONNECTION;
  // Released outside the lock, as this may run the sink's destructor.
  gone->Release();
  return win::S_OK;
}

// Users of a snapshot are not entered in callers_, so Remove does not wait for them.
std::vector<win::ComPtr<IUnknown>> SinkList::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<win::ComPtr<IUnknown>> out;
  out.reserve(sinks_.size());
  for (auto& [cookie, sink] : sinks_) out.push_back(win::ComPtr<IUnknown>::Share(sink));
  return out;
}

void SinkList::ForEach(const std::function<void(IUnknown* sink)>& fn) {
  std::vector<win::ComPtr<IUnknown>> sinks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& [cookie, sink] : sinks_) sinks.push_back(win::ComPtr<IUnknown>::Share(sink));
    // Done under the same lock as the copying: a Remove either erases its sink before the copy or
    // finds this thread listed.
    callers_.push_back(std::this_thread::get_id());
  }
  for (auto& sink : sinks) fn(sink.get());
  // Our references go before Remove may return: a sink that does not count
  // references can be freed as soon as it has been unadvised.
  sinks.clear();
  std::lock_guard<std::mutex> hold(lock_);
  // Erases one entry only, so a nested ForEach leaves the outer call's entry in place.
  callers_.erase(std::find(callers_.begin(), callers_.end(), std::this_thread::get_id()));
  idle_.notify_all();
}

size_t SinkList::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return sinks_.size();
}

}  // namespace platform
