// Shared main of every test suite: each test gets a fresh, private
// LOADER_HOME of its own, whether ctest runs it in a process of its own or
// the whole program runs as one process, so tests never touch the user's
// data, can run in parallel and never see what an earlier test left.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class FreshHomePerTest : public testing::EmptyTestEventListener {
 public:
  explicit FreshHomePerTest(std::filesystem::path base) : base_(std::move(base)) {}

  void OnTestStart(const testing::TestInfo&) override {
    const std::filesystem::path home = base_ / ("test-" + std::to_string(++count_));
    ::mkdir(home.c_str(), 0700);
    setenv("LOADER_HOME", home.c_str(), 1);
    setenv("LOADER_TEST_HOME", home.c_str(), 1);
  }

 private:
  std::filesystem::path base_;
  int count_ = 0;
};

}  // namespace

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
  testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerTest(pattern));

  int rc = RUN_ALL_TESTS();

  // A simulated device's thread may still write its state while the program
  // ends: the folder is moved aside whole before it is removed, so such a
  // write meets a fresh path instead of one vanishing beneath it.
  const std::string gone = pattern + "-gone";
  std::filesystem::remove_all(std::rename(pattern.c_str(), gone.c_str()) == 0 ? gone : pattern, ec);
  return rc;
}
