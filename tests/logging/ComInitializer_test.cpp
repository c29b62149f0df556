/*
 * Checks how ComInitializer reports and balances COM initialisation, and how a structured
 * exception translator turns a raised fault into a C++ exception. Each COM test runs on a fresh
 * std::thread, because COM state belongs to a thread and a new one starts with none. The tests
 * then watch that state through platform::IsComInitialized as levels are taken and given back.
 */
#include "foundation/threads/ComInitializer.h"

#include <gtest/gtest.h>

#include <thread>

#include "logging/crash/StructuredException.h"
#include "platform/com/Apartment.h"

namespace {

TEST(ComInitializer, SameModelGivesSFalseAndBalancesTheCount) {
  std::thread([] {
    ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
    {
      ComInitializer com(win::COINIT_MULTITHREADED);
      EXPECT_EQ(com.Result(), win::S_FALSE);
      EXPECT_TRUE(com.IsInitialized());
    }
    // Our own level is still there: one uninitialise was made.
    EXPECT_TRUE(platform::IsComInitialized());
    win::CoUninitialize();
    EXPECT_FALSE(platform::IsComInitialized());
  }).join();
}

TEST(ComInitializer, OtherModelThrowsWithTheConcurrencyText) {
  std::thread([] {
    ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), win::S_OK);
    try {
      ComInitializer com(win::COINIT_MULTITHREADED);
      ADD_FAILURE() << "no exception";
    } catch (const init_exception& e) {
      // The cast lets the signed HRESULT compare equal to the unsigned value of
      // RPC_E_CHANGED_MODE.
      EXPECT_EQ(static_cast<uint32_t>(e.result()), 0x80010106u);
      EXPECT_EQ(std::string(e.what()).rfind("A previous call to CoInitializeEx specified a different", 0), 0u);
    }
    // With these flags the same clash of models leaves the object uninitialised instead of
    // throwing. It holds no level, so the thread's single level is ended by the CoUninitialize
    // below.
    ComInitializer quiet(win::COINIT_MULTITHREADED, false, false);
    EXPECT_FALSE(quiet.IsInitialized());
    quiet.Uninitialize();
    win::CoUninitialize();
    EXPECT_FALSE(platform::IsComInitialized());
  }).join();
}

TEST(ComInitializer, DoNotInitialiseWaitsForInitialize) {
  std::thread([] {
    ComInitializer com(win::COINIT_MULTITHREADED, true, true);
    EXPECT_FALSE(platform::IsComInitialized());
    com.Initialize(win::COINIT_MULTITHREADED, true);
    EXPECT_EQ(com.Result(), win::S_OK);
    EXPECT_TRUE(platform::IsComInitialized());
    // Released by hand because the next check needs the level gone while com is still alive.
    com.Uninitialize();
    EXPECT_FALSE(platform::IsComInitialized());
  }).join();
}

TEST(StructuredException, InstalledTranslatorTurnsAFaultIntoAnException) {
  EXPECT_EQ(CurrentSeTranslator(), nullptr);
  {
    ScopedSeTranslator translator(&TranslateStructuredException);
    try {
      RaiseStructuredException(0xC0000005u);
    } catch (const StructuredException& e) {
      EXPECT_EQ(e.code, 0xC0000005u);
    }
  }
  EXPECT_EQ(CurrentSeTranslator(), nullptr);
}

TEST(StructuredExceptionDeathTest, WithoutATranslatorAFaultIsFatal) {
  EXPECT_DEATH(RaiseStructuredException(0xC0000094u), "");
}

}  // namespace
