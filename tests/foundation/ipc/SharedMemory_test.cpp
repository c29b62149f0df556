/*
 * Exercises CSharedMemory between two processes and inside one: creating or joining a named block,
 * clipped writes, the size a later opener sees, removal of the name, and the guard behind Lock and
 * Unlock. Each test takes a new UUID as name, so blocks of other tests or runs do not interfere.
 * Where a test forks, the child reports through its exit code and the parent collects it with
 * waitpid.
 */
#include "foundation/ipc/SharedMemory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/text/CreateUuidString.h"
#include "platform/core/LastError.h"
#include "platform/threading/FileMapping.h"

namespace {

std::string FreshName() {
  std::u16string uuid = CreateUuidString();
  return std::string(uuid.begin(), uuid.end());  // ASCII
}

// The path holds the effective user id, so stat can check mode, owner and lifetime of the block
// from outside the class.
std::string ObjectPath(const std::string& name) {
  return "/dev/shm/loader-" + std::to_string(geteuid()) + "-shm-" + name;
}

TEST(SharedMemory, OpensWhatAnotherProcessMadeWithoutOverwritingIt) {
  const std::string name = FreshName();
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  // The pipes have to exist before the fork for both sides to inherit them. The parent blocks on
  // toParent until the block is made; the child blocks on toChild and so remains a holder
  // meanwhile.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CSharedMemory made;
    bool ok = made.Create(64, name.c_str(), "abc", 3) && made.createdNew;
    char byte = ok ? 'y' : 'n';
    (void)!write(toParent[1], &byte, 1);
    (void)!read(toChild[0], &byte, 1);  // hold it until the parent has looked
    // _exit runs no destructors, so the child's hold ends with the process and not through
    // ~CSharedMemory.
    _exit(ok ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(toParent[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  struct stat info {};
  ASSERT_EQ(stat(ObjectPath(name).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());

  {
    CSharedMemory opened;
    // The joiner offers "xyz", but the view must still read "abc": initial data counts only for
    // the creator.
    ASSERT_TRUE(opened.Create(64, name.c_str(), "xyz", 3));
    EXPECT_FALSE(opened.createdNew);
    EXPECT_EQ(opened.size, 64u);
    EXPECT_EQ(std::memcmp(opened.view, "abc", 3), 0);
    EXPECT_FALSE(opened.Create(64, name.c_str(), nullptr, 0));  // already open
    byte = 'x';
    ASSERT_EQ(write(toChild[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(stat(ObjectPath(name).c_str(), &info), 0);  // still held here
  }
  EXPECT_NE(stat(ObjectPath(name).c_str(), &info), 0);  // gone with the last holder
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST(SharedMemory, WritesAreClippedToTheView) {
  CSharedMemory memory;
  ASSERT_TRUE(memory.Create(16, FreshName().c_str(), nullptr, 0));
  EXPECT_TRUE(memory.createdNew);
  uint32_t written = 99;
  // Offset 16 is the end of the view, so nothing fits: the call fails and resets written from 99
  // to 0.
  EXPECT_FALSE(memory.Write("0123456789", 10, &written, 16));
  EXPECT_EQ(written, 0u);
  // From offset 12 there is room for 16 - 12 = 4 bytes. A cut write still answers true, so only
  // written tells the caller that 6 bytes were dropped.
  EXPECT_TRUE(memory.Write("0123456789", 10, &written, 12));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(std::memcmp(memory.view + 12, "0123", 4), 0);
  EXPECT_TRUE(memory.Lock(0));
  EXPECT_TRUE(memory.Unlock());
  EXPECT_TRUE(memory.Close());
  EXPECT_FALSE(memory.Lock(0));
  EXPECT_FALSE(memory.Create(16, nullptr, nullptr, 0));
  EXPECT_EQ(memory.mapping, nullptr);
}

TEST(SharedMemory, AnExistingBlockKeepsItsSizeAndAnUnlinkedNameOpensNothing) {
  const std::string name = FreshName();
  CSharedMemory first, second;
  ASSERT_TRUE(first.Create(32, name.c_str(), nullptr, 0));
  ASSERT_TRUE(second.Create(4096, name.c_str(), nullptr, 0));
  EXPECT_EQ(second.size, 32u);  // never written past what exists
  EXPECT_TRUE(first.UnlinkName());
  // The name can be removed once; the second attempt fails although both mappings are still in
  // use.
  EXPECT_FALSE(second.UnlinkName());
  EXPECT_EQ(win::OpenFileMappingA(win::FILE_MAP_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  first.view[0] = 42;
  EXPECT_EQ(second.view[0], 42);  // the mappings stay shared
}

TEST(SharedMemory, AGuardLeftHeldByAnEndedProcessAnswersFalseOnceAndIsFreed) {
  const std::string name = FreshName();
  CSharedMemory here;
  ASSERT_TRUE(here.Create(8, name.c_str(), nullptr, 0));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CSharedMemory there;
    bool ok = there.Create(8, name.c_str(), nullptr, 0) && there.Lock(60000);
    _exit(ok ? 0 : 1);  // ends holding the guard
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The refusal also frees the guard, which is why the next Lock succeeds with no wait at all. A
  // caller that gets false here may simply try again.
  EXPECT_FALSE(here.Lock(60000));  // abandoned: refused, and released
  EXPECT_TRUE(here.Lock(0));
  EXPECT_TRUE(here.Unlock());
  EXPECT_FALSE(here.Unlock());
}

}  // namespace
