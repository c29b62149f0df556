/*
 * Installs a throwing new-handler for the object's lifetime.
 */
#include "foundation/system/ScopedNewHandler.h"

namespace {

// Throwing ends operator new's retry loop.
[[noreturn]] void ThrowBadAlloc() { throw std::bad_alloc(); }

}  // namespace

ScopedNewHandler::ScopedNewHandler() : previous_(std::set_new_handler(ThrowBadAlloc)) {}

ScopedNewHandler::~ScopedNewHandler() { std::set_new_handler(previous_); }
