#pragma once
// Walks the licensees' plug-in libraries one after the other and hands out
// each library's programmer object. Only one library is loaded at a time:
// the previous one is released (and its host ended) before the next loads.

#include <memory>
#include <string>
#include <vector>

#include "programmers/licensee/LicenseePlugin.h"

class BuiltInDeviceProgrammerLoader {
 public:
  // The licensees of the program's folder.
  BuiltInDeviceProgrammerLoader();
  // The licensees under `baseFolder`.
  explicit BuiltInDeviceProgrammerLoader(const char* baseFolder);
  ~BuiltInDeviceProgrammerLoader();
  BuiltInDeviceProgrammerLoader(const BuiltInDeviceProgrammerLoader&) = delete;
  BuiltInDeviceProgrammerLoader& operator=(const BuiltInDeviceProgrammerLoader&) = delete;

  void Rewind() { position_ = 0; }
  bool HasMore() const { return position_ < paths_.size(); }
  // Releases the current library, loads the next and returns its programmer
  // object; none when it cannot be loaded or gives none.
  PluginObject Next();
  // Gives the current object back, then frees the library.
  void Release();

  // The library loaded last (with the object Next gave), or null.
  LicenseePlugin* Plugin() const { return plugin_.get(); }
  const std::vector<std::string>& Paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
  size_t position_ = 0;
  std::unique_ptr<LicenseePlugin> plugin_;
  PluginObject object_ = 0;
};
