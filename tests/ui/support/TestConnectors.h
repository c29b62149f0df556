#pragma once
// The mail-connector folder of a UI test: the test connector's Exchange
// and Domino variants copied into "<home>/connectors" as asked, the folder
// trusted for loading. Its path.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PostwickFake.h"
#include "platform/module/Library.h"

inline std::string MakeTestConnectorFolder(const std::string& home, bool mapi, bool notes) {
  namespace fs = std::filesystem;
  const std::string folder = home + "/connectors";
  fs::create_directories(folder);
  if (mapi)
    fs::copy_file(std::string(POSTWICK_FAKE_MAPI_DIR) + "/libPostwickMAPI.so", folder + "/libPostwickMAPI.so",
                  fs::copy_options::overwrite_existing);
  if (notes)
    fs::copy_file(std::string(POSTWICK_FAKE_NOTES_DIR) + "/libPostwickNotes.so", folder + "/libPostwickNotes.so",
                  fs::copy_options::overwrite_existing);
  EXPECT_TRUE(platform::TrustLibraryFolder(folder));
  return folder;
}
