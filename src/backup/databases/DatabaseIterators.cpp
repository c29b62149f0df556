/*
 * Steps through a record list by node and through a database array by index. Each iterator keeps a
 * bare pointer to its container, which must outlive it. Stepping checks no bounds, so compare with
 * end() before advancing.
 */
#include "backup/databases/DeviceDatabases.h"

DatabaseRecordsIterator::DatabaseRecordsIterator(const List* list, List::const_iterator position)
    : state_(std::make_shared<State>(State{list, position})) {}

DatabaseRecordsIterator& DatabaseRecordsIterator::operator++() {
  if (state_) ++state_->position;
  return *this;
}

DatabaseRecordsIterator& DatabaseRecordsIterator::operator--() {
  if (state_) --state_->position;
  return *this;
}

DatabaseRecord* DatabaseRecordsIterator::current() const {
  if (!state_ || state_->position == state_->list->end()) return nullptr;
  return *state_->position;
}

// An iterator without state equals nothing, not even itself.
bool DatabaseRecordsIterator::operator==(const DatabaseRecordsIterator& other) const {
  if (!state_ || !other.state_) return false;
  return state_->list == other.state_->list && state_->position == other.state_->position;
}

DatabasesIterator::DatabasesIterator(const Array* array, size_t index)
    : state_(std::make_shared<State>(State{array, index})) {}

DatabasesIterator& DatabasesIterator::operator++() {
  if (state_) ++state_->index;
  return *this;
}

DatabasesIterator& DatabasesIterator::operator--() {
  // Stepping back from index 0 wraps to the largest size_t, for which current() gives null.
  if (state_) --state_->index;
  return *this;
}

IDeviceDatabase* DatabasesIterator::current() const {
  // The size is read afresh, so an index left beyond a shrunken array gives null.
  if (!state_ || state_->index >= state_->array->size()) return nullptr;
  return (*state_->array)[state_->index];
}

bool DatabasesIterator::operator==(const DatabasesIterator& other) const {
  if (!state_ || !other.state_) return false;
  return state_->array == other.state_->array && state_->index == other.state_->index;
}
