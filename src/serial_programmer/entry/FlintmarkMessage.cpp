/*
 * Collects a message's inserts in order and turns them into the host's word array on demand; each
 * change marks that array as stale.
 */
#include "serial_programmer/entry/FlintmarkMessage.h"

namespace flintmark {

void FlintmarkMessage::Set(uint32_t id) {
  id_ = id;
  inserts_.clear();
  array_.clear();
  built_ = false;
}

void FlintmarkMessage::AddText(const char* text) {
  Insert insert;
  insert.isText = true;
  // A null text becomes an empty one. The string has its own allocation, so its address survives
  // growth of the insert list.
  insert.text = std::make_unique<std::string>(text ? text : "");
  inserts_.push_back(std::move(insert));
  built_ = false;
}

void FlintmarkMessage::AddNumber(uint32_t value) {
  Insert insert;
  insert.number = value;
  inserts_.push_back(std::move(insert));
  built_ = false;
}

const uintptr_t* FlintmarkMessage::Arguments() {
  if (inserts_.empty()) return nullptr;
  if (!built_) {
    array_.clear();
    for (const Insert& insert : inserts_)
      array_.push_back(insert.isText ? reinterpret_cast<uintptr_t>(insert.text->c_str()) : uintptr_t{insert.number});
    built_ = true;
  }
  return array_.data();
}

}  // namespace flintmark
