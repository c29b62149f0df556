#pragma once
// IUnknown-style counted interfaces and a small owning pointer for them.

#include <atomic>
#include <utility>

#include "platform/com/ComTypes.h"

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

struct VARIANT;
struct DISPPARAMS;
struct EXCEPINFO;
using DISPID = LONG;
using LCID = DWORD;

// Late binding by number. Only event sinks implement the look-up and the
// call; every other object keeps the E_NOTIMPL defaults (variants carry
// them as VT_DISPATCH, as the callers pass them).
struct IDispatch : IUnknown {
  virtual HRESULT GetIDsOfNames(REFIID iid, WCHAR** names, UINT count, LCID locale, DISPID* ids);
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argumentError);
};

namespace win {

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The reference count of an object that implements one interface chain.
// Release deletes the object when the count reaches zero.
template <class Interface>
class ComObject : public Interface {
 public:
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() override = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Owns one reference on an interface; for the stand-ins' own bookkeeping.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Adopts a reference the caller already owns.
  static ComPtr Adopt(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  // Takes a reference of its own.
  static ComPtr Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(p_, nullptr); }
  T** Receive() {
    *this = ComPtr();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace win
