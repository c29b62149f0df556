/*
 * Checks that the newest capture receives debug output from every thread and that its destruction
 * hands output back to the capture before it.
 */
#include "platform/debug/DebugOutput.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(DebugOutputTest, CaptureCollectsNarrowAndWideTextFromAllThreads) {
  platform::DebugOutputCapture outer;
  {
    platform::DebugOutputCapture capture;
    win::OutputDebugStringA("one\n");
    win::OutputDebugStringW(u"\u00E9\n");
    std::thread([] { win::OutputDebugStringA("thread\n"); }).join();
    win::OutputDebugStringA(nullptr);
    // The wide U+00E9 arrives as UTF-8, C3 A9, and the null text adds nothing.
    EXPECT_EQ(capture.Text(), "one\n\xC3\xA9\nthread\n");
  }
  win::OutputDebugStringA("after\n");
  EXPECT_EQ(outer.Text(), "after\n") << "the previous sink is back";
}

}  // namespace
