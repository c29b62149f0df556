#pragma once
// The client library's own module: its handle is kept by the library's
// load-time entry, and the launcher takes the library's folder from it.
// A program that links the client code itself keeps no handle; the program
// then stands in for the library.

#include <string>

#include "platform/module/Module.h"

void SetTarnwickModule(HMODULE module);
HMODULE TarnwickModule();
// The full path of the library's file, links resolved; empty when it
// cannot be told.
std::string TarnwickLibraryPath();
