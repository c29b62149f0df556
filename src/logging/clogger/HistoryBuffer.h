#pragma once
// A ring of fixed-size items that keeps the last `capacity` items pushed.
// The storage is allocated whole on the first push (a ring that cannot get
// it drops the item) and wiped when freed.

#include <string.h>

#include <cstdint>
#include <mutex>
#include <new>

template <class Item>
class CHistoryBuffer {
 public:
  CHistoryBuffer() = default;
  CHistoryBuffer(const CHistoryBuffer&) = delete;
  CHistoryBuffer& operator=(const CHistoryBuffer&) = delete;
  virtual ~CHistoryBuffer() {
    if (items_) {
      explicit_bzero(items_, sizeof(Item) * capacity_);
      delete[] items_;
    }
  }

  // Takes effect only while no storage exists.
  void SetCapacity(uint32_t capacity) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!items_) capacity_ = capacity;
  }
  uint32_t Capacity() const {
    std::lock_guard<std::mutex> hold(lock_);
    return capacity_;
  }
  uint32_t Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
  }

  // When full, the oldest item is lost.
  void Push(const Item& item) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!items_) {
      if (capacity_ == 0) return;
      items_ = new (std::nothrow) Item[capacity_];
      if (!items_) return;
    }
    items_[write_] = item;
    write_ = (write_ + 1) % capacity_;
    if (count_ == capacity_) read_ = (read_ + 1) % capacity_;
    else ++count_;
  }

  // The oldest item; false when the ring is empty.
  bool Pop(Item* item) {
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ == 0) return false;
    *item = items_[read_];
    read_ = (read_ + 1) % capacity_;
    --count_;
    return true;
  }

 private:
  mutable std::mutex lock_;
  Item* items_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
};
