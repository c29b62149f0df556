/*
 * Walks two tables of results: front-end results mapped to wizard statuses, and other results
 * fitted into the eight bits a process status has.
 */
#include "loader/entry/ExitStatus.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitStatus, WizardResults) {
  const int cases[][2] = {{0, 0}, {6, 1}, {4100, 1}, {7, 3}, {4020, 3}, {5, 2}, {3, 2}, {-1, 2}, {1, 2}};
  for (const auto& c : cases) EXPECT_EQ(FrontEndResult(c[0]), c[1]) << c[0];
}

TEST(ExitStatus, ProcessStatusKeepsEightBits) {
  struct Case {
    int result;
    int status;
    bool unusual;
  } cases[] = {{0, 0, false},    {1, 1, false},    {255, 255, false}, {256, 64, false}, {262, 70, false},
               {265, 73, false}, {-1, 255, false}, {266, 2, true},    {-2, 2, true},    {4100, 2, true}};
  for (const Case& c : cases) {
    // Starts opposite to the expected flag, so a call that leaves it unwritten fails.
    bool unusual = !c.unusual;
    EXPECT_EQ(ProcessExitStatus(c.result, &unusual), c.status) << c.result;
    EXPECT_EQ(unusual, c.unusual) << c.result;
  }
}

}  // namespace
