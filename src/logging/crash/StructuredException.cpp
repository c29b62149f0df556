/*
 * Keeps one translator per thread, swapped in and restored by a scope object, and passes
 * deliberately raised faults to it.
 */
#include "logging/crash/StructuredException.h"

#include <cstdlib>

namespace {
thread_local SeTranslator t_translator = nullptr;
}

void TranslateStructuredException(uint32_t code, void* information) {
  throw StructuredException{code, information};
}

SeTranslator CurrentSeTranslator() { return t_translator; }

ScopedSeTranslator::ScopedSeTranslator(SeTranslator translator) : previous_(t_translator) {
  t_translator = translator;
}

ScopedSeTranslator::~ScopedSeTranslator() { t_translator = previous_; }

void RaiseStructuredException(uint32_t code, void* information) {
  if (SeTranslator translator = t_translator) translator(code, information);
  // Reached without a translator, or when one returns instead of throwing.
  std::abort();
}
