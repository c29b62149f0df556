/*
 * Checks that getFlintmark, with LOADER_LIBRARY_PATH set first, binds the built library itself and
 * that two of its functions answer with no session open.
 */
#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "device_config/flintmark/FlintmarkBinding.h"

namespace {

TEST(FlintmarkRealBindingTest, TheHostsBindingBindsTheDeliverable) {
  setenv("LOADER_LIBRARY_PATH", FLINTMARK_LIBRARY_DIR, 1);
  int result = -1;
  FlintmarkBinding* binding = getFlintmark(&result);
  ASSERT_EQ(result, FlintmarkBinding::kBound);
  ASSERT_NE(binding, nullptr);
  Dl_info info{};
  // dladdr names the file the function was loaded from; canonical paths make symbolic links
  // compare equal.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(binding->Api().CheckInterface), &info), 0);
  EXPECT_EQ(std::filesystem::canonical(info.dli_fname), std::filesystem::canonical(FLINTMARK_LIBRARY));
  EXPECT_TRUE(binding->Api().CheckInterface(0, 13, 72, 36));
  EXPECT_EQ(binding->Api().GetInfo(0), 0u) << "no session open";
}

}  // namespace
