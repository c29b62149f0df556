/*
 * Runs win::CopyFileExA on real files in a scratch folder and checks the progress calls, the last
 * error and what is left on disk. Tests that watch progress pass Record as the callback and a
 * Recorder as its context; Record stores each call and sends back the answer the Recorder holds
 * for that position. The fixture writes the sources, reads the copies and counts the folder's
 * entries, so a leftover temporary file shows up as a wrong count. POSIX calls prepare modes,
 * times and links that the copy then has to respect.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/LoaderHome.h"
#include "platform/filesystem/FileApi.h"

namespace fs = std::filesystem;

namespace {

struct Call {
  int64_t total, transferred;
  DWORD reason;
};

struct Recorder {
  std::vector<Call> calls;
  // The index is zero-based. The default is an index no recording reaches, so a plain Recorder
  // lets the copy run to its end.
  size_t cancelAt = SIZE_MAX;  // answer PROGRESS_CANCEL at this call
  DWORD cancelAnswer = win::PROGRESS_CANCEL;
};

DWORD Record(int64_t total, int64_t transferred, int64_t streamSize, int64_t streamTransferred, DWORD stream,
              DWORD reason, HANDLE, HANDLE, void* data) {
  auto* recorder = static_cast<Recorder*>(data);
  // The copy has to present the file as a single stream with number 1, so the stream's figures
  // equal those of the whole file.
  EXPECT_EQ(streamSize, total);
  EXPECT_EQ(streamTransferred, transferred);
  EXPECT_EQ(stream, 1u);
  recorder->calls.push_back({total, transferred, reason});
  // The call was stored just above, so its index is size() - 1. With cancelAt = 2 the third call
  // gets cancelAnswer, and the first two get PROGRESS_CONTINUE.
  return recorder->calls.size() - 1 == recorder->cancelAt ? recorder->cancelAnswer : win::PROGRESS_CONTINUE;
}

class FileCopyExTest : public ::testing::Test {
 protected:
  // Entries() counts everything in this folder, so the counts the tests expect hold only if it
  // starts empty.
  void SetUp() override { base_ = platform::LoaderHomeFolder("copyex").string(); }
  std::string At(const std::string& name) const { return base_ + "/" + name; }
  static void Write(const std::string& path, const std::string& text) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a copy reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Only the destination and the source: no temporary file left behind.
  size_t Entries() const {
    size_t count = 0;
    for (auto& entry : fs::directory_iterator(base_)) {
      (void)entry;
      ++count;
    }
    return count;
  }
  std::string base_;
};

TEST_F(FileCopyExTest, CopiesInPiecesAndKeepsTheSourceTime) {
  const std::string source = At("big.bin"), target = At("copy.bin");
  // Two full pieces of 1 MiB and a short one of 5 bytes, 2097157 bytes in all.
  std::string bytes(2 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  Write(source, bytes);
  // The first entry is the access time, the second the modification time. They differ, so the
  // check on st_mtim below cannot pass with the wrong one.
  const struct timespec times[2] = {{1000000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  Recorder recorder;
  ASSERT_TRUE(win::CopyFileExA(source.c_str(), target.c_str(), Record, &recorder, nullptr, 0));
  EXPECT_EQ(Read(target), bytes);
  const int64_t total = static_cast<int64_t>(bytes.size());
  // One CALLBACK_STREAM_SWITCH call with nothing transferred, then one call after each piece, at
  // 1048576, 2097152 and 2097157 bytes.
  ASSERT_EQ(recorder.calls.size(), 4u);
  EXPECT_EQ(recorder.calls[0].reason, win::CALLBACK_STREAM_SWITCH);
  EXPECT_EQ(recorder.calls[0].transferred, 0);
  const int64_t pieces[] = {1 << 20, 2 << 20, total};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder.calls[i + 1].reason, win::CALLBACK_CHUNK_FINISHED);
    EXPECT_EQ(recorder.calls[i + 1].transferred, pieces[i]);
    EXPECT_EQ(recorder.calls[i + 1].total, total);
  }
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(FileCopyExTest, ACancelLeavesNoDestinationAndNoTemporaryFile) {
  const std::string source = At("s.bin"), target = At("t.bin");
  Write(source, std::string(3 << 20, 'x'));
  struct Case {
    size_t at;
    DWORD answer;
    // A 3 MiB source gives call 0 before any data and calls 1 to 3 after the pieces. The cases
    // thus stop before the first byte, after two pieces, and after one piece with an older target
    // in place.
    bool existing;
  } cases[] = {{0, win::PROGRESS_CANCEL, false}, {2, win::PROGRESS_STOP, false}, {1, win::PROGRESS_CANCEL, true}};
  for (const Case& c : cases) {
    if (c.existing) Write(target, "old");
    Recorder recorder;
    recorder.cancelAt = c.at;
    recorder.cancelAnswer = c.answer;
    EXPECT_FALSE(win::CopyFileExA(source.c_str(), target.c_str(), Record, &recorder, nullptr, 0));
    EXPECT_EQ(win::GetLastError(), win::ERROR_REQUEST_ABORTED);
    // No further call may follow the answer that ends the copy.
    EXPECT_EQ(recorder.calls.size(), c.at + 1);
    // This holds for the third case too: the file that held "old" is gone after the cancelled
    // copy.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(Entries(), 1u);
  }
  // The flag is already set when the copy starts and has to stop it without a callback.
  BOOL cancel = TRUE;
  EXPECT_FALSE(win::CopyFileExA(source.c_str(), target.c_str(), nullptr, nullptr, &cancel, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_REQUEST_ABORTED);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(FileCopyExTest, QuietStopsTheCallsAndEmptyFilesCopy) {
  const std::string source = At("s.bin"), target = At("t.bin");
  Write(source, std::string(3 << 20, 'q'));
  Recorder recorder;
  recorder.cancelAt = 1;
  recorder.cancelAnswer = win::PROGRESS_QUIET;
  ASSERT_TRUE(win::CopyFileExA(source.c_str(), target.c_str(), Record, &recorder, nullptr, 0));
  // The quiet answer is given after the first piece. The other two pieces are copied without
  // calls, so 2 calls are recorded where an undisturbed copy of this size would make 4.
  EXPECT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(Read(target).size(), size_t{3} << 20);

  // The target still holds 3 MiB from the copy above, so reading "" back proves that the old
  // content was replaced.
  Write(source, "");
  Recorder empty;
  ASSERT_TRUE(win::CopyFileExA(source.c_str(), target.c_str(), Record, &empty, nullptr, 0));
  EXPECT_EQ(Read(target), "");
  ASSERT_EQ(empty.calls.size(), 2u);
  EXPECT_EQ(empty.calls[1].total, 0);
}

TEST_F(FileCopyExTest, RefusalsAndMissingFiles) {
  const std::string source = At("s.txt"), target = At("t.txt");
  EXPECT_FALSE(win::CopyFileExA(source.c_str(), target.c_str(), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  Write(source, "new");
  Write(target, "old");
  EXPECT_FALSE(win::CopyFileExA(source.c_str(), target.c_str(), nullptr, nullptr, nullptr,
                                win::COPY_FILE_FAIL_IF_EXISTS));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);
  // Mode 0400 has to refuse the copy, although replacing the name would need write access to the
  // folder alone. The owner can still read the file, which the check for "old" relies on.
  ASSERT_EQ(chmod(target.c_str(), 0400), 0);
  EXPECT_FALSE(win::CopyFileExA(source.c_str(), target.c_str(), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(target), "old");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  // A link at the destination is replaced, never written through.
  const std::string outside = At("outside.txt");
  Write(outside, "keep");
  fs::remove(target);
  fs::create_symlink(outside, target);
  ASSERT_TRUE(win::CopyFileExA(source.c_str(), target.c_str(), nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(Read(outside), "keep");
  EXPECT_EQ(Read(target), "new");
  // Windows-shaped separators reach the same files.
  const std::string windowsTarget = base_ + "\\w.txt";
  ASSERT_TRUE(win::CopyFileExA(source.c_str(), windowsTarget.c_str(), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(Read(At("w.txt")), "new");
}

}  // namespace
