#pragma once
// Makes every failed allocation of the program raise std::bad_alloc: the
// handler is installed during static initialisation (one instance lives in
// the converters' unit) and the previous one is put back at static
// destruction.

#include <new>

class ScopedNewHandler {
 public:
  ScopedNewHandler();
  ~ScopedNewHandler();

  ScopedNewHandler(const ScopedNewHandler&) = delete;
  ScopedNewHandler& operator=(const ScopedNewHandler&) = delete;

 private:
  std::new_handler previous_;
};
