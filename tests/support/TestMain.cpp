// Shared main of every test suite: each test process gets a fresh, private
// LOADER_HOME so tests never touch the user's data and can run in parallel.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);

  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "loader-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 2;
  }
  setenv("LOADER_HOME", pattern.c_str(), 1);
  setenv("LOADER_TEST_HOME", pattern.c_str(), 1);

  int rc = RUN_ALL_TESTS();

  std::filesystem::remove_all(pattern, ec);
  return rc;
}
