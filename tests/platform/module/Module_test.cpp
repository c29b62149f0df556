/*
 * Looks modules up by name, path and handle, using a shared library that the first test loads and
 * unloads itself and the running test program. One handle is carried through the first test: it is
 * found by name, turned into a file path, and must stop resolving once the library is closed.
 */
#include "platform/module/Module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/core/LastError.h"
#include "platform/filesystem/ShellFolders.h"

namespace {

const std::string kFixture = MODULE_FIXTURE;

TEST(Module, FindsLoadedLibrariesByNameOrPathOnly) {
  const std::string base = std::filesystem::path(kFixture).filename().string();
  // The file exists but is not mapped yet, so the lookup must fail rather than load it.
  EXPECT_EQ(win::GetModuleHandleA(base.c_str()), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);

  void* library = dlopen(kFixture.c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr);
  HMODULE byName = win::GetModuleHandleA(base.c_str());
  ASSERT_NE(byName, nullptr);
  std::string upper = base;
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(win::GetModuleHandleA(upper.c_str()), byName);
  std::string stem = base.substr(0, base.size() - 3);  // without ".so"
  EXPECT_EQ(win::GetModuleHandleA(stem.c_str()), byName);
  EXPECT_EQ(win::GetModuleHandleA(kFixture.c_str()), byName);
  std::u16string wide(base.begin(), base.end());
  EXPECT_EQ(win::GetModuleHandleW(wide.c_str()), byName);

  char path[4096];
  // The path is compared over its returned length n, and canonical() resolves links and relative
  // parts of the expected side.
  DWORD n = win::GetModuleFileNameA(byName, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::filesystem::path(std::string(path, n)), std::filesystem::canonical(kFixture));
  dlclose(library);
  EXPECT_EQ(win::GetModuleHandleA(base.c_str()), nullptr);
  // byName is stale after dlclose; zero is the failure result.
  EXPECT_EQ(win::GetModuleFileNameA(byName, path, sizeof path), 0u);
}

TEST(Module, NullNameIsTheProgram) {
  HMODULE program = win::GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  std::string path;
  ASSERT_TRUE(platform::ModuleFileName(program, path));
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_module_tests");
  EXPECT_EQ(win::GetModuleHandleA("platform_module_tests"), program);
  EXPECT_EQ(win::GetModuleHandleA("no_such_module.so"), nullptr);
}

}  // namespace
