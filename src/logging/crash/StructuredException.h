#pragma once
// A processor fault as a typed exception. On this platform a fault is fatal
// once the crash report is written (signal handlers cannot unwind into
// ordinary code safely), so the translator installed by ScopedSeTranslator
// is kept per thread and offered to code that raises a fault deliberately,
// never called from a signal handler.

#include <cstdint>

#include "platform/core/WinTypes.h"

struct StructuredException {
  uint32_t code;       // such as 0xC0000005 for an access violation
  void* information;   // the fault's record and context, while it is handled
};

using SeTranslator = void (*)(uint32_t code, void* information);

// Throws StructuredException with both values; never returns.
[[noreturn]] void TranslateStructuredException(uint32_t code, void* information);

// The translator installed on the calling thread, or null.
SeTranslator CurrentSeTranslator();

// Installs a translator for the calling thread; the previous one comes back
// at the end of the scope.
class ScopedSeTranslator {
 public:
  explicit ScopedSeTranslator(SeTranslator translator);
  ~ScopedSeTranslator();
  ScopedSeTranslator(const ScopedSeTranslator&) = delete;
  ScopedSeTranslator& operator=(const ScopedSeTranslator&) = delete;

 private:
  SeTranslator previous_;
};

// Raises a fault on the calling thread: the installed translator turns it
// into its exception; without one the fault is fatal.
[[noreturn]] void RaiseStructuredException(uint32_t code, void* information = nullptr);
