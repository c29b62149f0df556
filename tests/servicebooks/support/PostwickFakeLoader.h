#pragma once
// Loads a variant of the test connector with a JSON state and makes its
// connector; unloads it again when destroyed.

#include <string>

#include "PostwickFake.h"
#include "postwick/PostwickAbi.h"

namespace servicebooks_test {

class PostwickFakeLoader {
 public:
  // folder: one of the POSTWICK_FAKE_*_DIR folders; file: the library name
  // ("PostwickMAPI.dll"). The state goes to a file below $LOADER_HOME.
  PostwickFakeLoader(const std::string& folder, const char* file, const std::string& state);
  ~PostwickFakeLoader();
  PostwickFakeLoader(const PostwickFakeLoader&) = delete;
  PostwickFakeLoader& operator=(const PostwickFakeLoader&) = delete;

  // Null when "Create" gave none.
  PostwickConnector* connector() const { return connector_; }
  // The journal as JSON text.
  std::string Journal() const;
  // Replaces the live connector's state; false when refused.
  bool SetState(const std::string& state) const;

 private:
  void* library_ = nullptr;
  PostwickConnector* connector_ = nullptr;
  std::string statePath_;
};

}  // namespace servicebooks_test
