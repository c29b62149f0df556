#pragma once
// The text of an application descriptor that did not load.

#include <string>

// Where the descriptor's load failed.
struct PackageFileErrorRecord {
  std::string fileName;
  std::string moduleName;  // the module the failure names, when it names one
  int line = 0;
};

// Codes 1 to 11 of a descriptor load: the descriptor's heading and the
// code's message, with the module name and line number put in; true. Any
// other code, or a language text whose inserts do not match: false and an
// empty text.
bool FormatPackageFileError(std::string* text, int code, const PackageFileErrorRecord& error);
