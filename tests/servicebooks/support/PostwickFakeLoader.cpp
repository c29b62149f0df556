/*
 * Writes the given state to a file, names that file in an environment variable, then loads the
 * library and asks its "Create" export for a connector. The destructor takes the same steps back.
 * Journal and SetState look up their exports in the loaded library at each call.
 */
#include "servicebooks/support/PostwickFakeLoader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/module/Library.h"

namespace servicebooks_test {

PostwickFakeLoader::PostwickFakeLoader(const std::string& folder, const char* file, const std::string& state) {
  const char* home = getenv("LOADER_HOME");
  statePath_ = std::string(home != nullptr ? home : "/tmp") + "/postwick-fake-state.json";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the library is loaded.
  std::ofstream(statePath_, std::ios::trunc) << state;
  setenv("POSTWICK_FAKE_STATE", statePath_.c_str(), 1);
  if (!platform::TrustLibraryFolder(folder)) throw std::runtime_error("cannot trust " + folder);
  library_ = win::LoadLibraryA((folder + "/" + platform::LibraryFileName(file)).c_str());
  if (library_ == nullptr) throw std::runtime_error("cannot load the connector from " + folder);
  auto create = reinterpret_cast<PostwickCreateProc>(win::GetProcAddress(library_, POSTWICK_EXPORT_CREATE));
  if (create != nullptr) {
    connector_ = create("Software\\Orvanta\\Driftwhale", nullptr, POSTWICK_INTERFACE_MAJOR,
                        POSTWICK_INTERFACE_MINOR);
  }
}

PostwickFakeLoader::~PostwickFakeLoader() {
  // Destroy runs code inside the library, so it has to come before FreeLibrary.
  if (connector_ != nullptr) connector_->Destroy();
  if (library_ != nullptr) win::FreeLibrary(library_);
  unsetenv("POSTWICK_FAKE_STATE");
  std::remove(statePath_.c_str());
}

std::string PostwickFakeLoader::Journal() const {
  auto journal = reinterpret_cast<PostwickFakeJournalProc>(win::GetProcAddress(library_, kPostwickFakeJournalExport));
  // A library without the journal export gives empty text.
  return journal != nullptr ? journal() : "";
}

bool PostwickFakeLoader::SetState(const std::string& state) const {
  auto set = reinterpret_cast<PostwickFakeSetStateProc>(win::GetProcAddress(library_, kPostwickFakeSetStateExport));
  // The export reports success as 0. A missing export counts as refused.
  return set != nullptr && set(state.c_str()) == 0;
}

}  // namespace servicebooks_test
