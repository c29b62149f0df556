#pragma once
// Reference-counted objects that cross component boundaries. Factories hand
// them out with one reference; the receiver releases it, usually through a
// managed_object_ptr.

#include <cassert>
#include <cstdint>

#include "platform/threading/CriticalSection.h"

class IManagedObject {
 public:
  virtual ~IManagedObject() = default;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
};

// Implements the count for an interface T derived from IManagedObject; the
// object deletes itself when the count reaches zero.
template <class T>
class IManagedObjectImpl : public T {
 public:
  IManagedObjectImpl() { win::InitializeCriticalSection(&lock_); }
  IManagedObjectImpl(const IManagedObjectImpl&) = delete;
  IManagedObjectImpl& operator=(const IManagedObjectImpl&) = delete;
  ~IManagedObjectImpl() override { win::DeleteCriticalSection(&lock_); }

  int32_t AddRef() override {
    win::EnterCriticalSection(&lock_);
    const int32_t now = ++count_;
    win::LeaveCriticalSection(&lock_);
    return now;
  }

  int32_t Release() override {
    win::EnterCriticalSection(&lock_);
    const int32_t now = --count_;
    win::LeaveCriticalSection(&lock_);
    // Deleted after leaving the lock, which goes with the object.
    if (now == 0) delete this;
    return now;
  }

 private:
  int32_t count_ = 1;
  win::CRITICAL_SECTION lock_;
};

// Holds one reference and releases it when it goes.
template <class T>
class managed_object_ptr {
 public:
  managed_object_ptr() = default;
  // Takes over a reference the caller owns.
  explicit managed_object_ptr(T* p) : p_(p) {}
  managed_object_ptr(const managed_object_ptr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  managed_object_ptr(managed_object_ptr&& other) noexcept : p_(other.p_) {
    other.p_ = nullptr;
  }
  managed_object_ptr& operator=(managed_object_ptr other) noexcept {
    T* old = p_;
    p_ = other.p_;
    other.p_ = old;
    return *this;
  }
  ~managed_object_ptr() { reset(); }

  void reset() {
    T* old = p_;
    p_ = nullptr;
    if (old) old->Release();
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* operator->() const {
    assert(p_ != nullptr && "p!=NULL");
    return p_;
  }
  T& operator*() const {
    assert(p_ != nullptr && "p!=NULL");
    return *p_;
  }
  // The out parameter of a factory; the holder must be empty.
  T** operator&() {
    assert(p_ == nullptr && "p==NULL");
    return &p_;
  }

 private:
  T* p_ = nullptr;
};
