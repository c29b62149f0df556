/*
 * Checks where web client log messages go: to the debugger output when no log function is set,
 * otherwise to the installed function. The function is state of the whole process and stays
 * installed between tests, so their order matters. Installing a function sends an announcement
 * through it at once, which the expected counts include.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "packages/WevonClient.h"
#include "platform/debug/DebugOutput.h"

namespace {

// Holds its own copies of the texts, so the entries stay valid after the callback returns.
struct Received {
  std::string component;
  int32_t level;
  std::string message;
};
// Global because the log function is a plain function pointer and cannot carry an object along.
std::vector<Received> g_received;

void Collect(const char* component, int32_t level, const char* message) {
  g_received.push_back({component, level, message});
}

void Fail(const char*, int32_t, const char*) { throw std::runtime_error("output gone"); }

TEST(WevonClientLogging, WithoutALogFunctionMessagesGoToTheDebugger) {
  // Needs a process in which no log function is installed yet, so this test stands before those
  // that install one.
  platform::DebugOutputCapture debugger;
  WevonClient::Log("WevonClient::Send", 2, "%d bytes", 12);
  EXPECT_EQ(debugger.Text(), "[WevonClient::Send] 12 bytes\n");
}

TEST(WevonClientLogging, TheInstalledFunctionAnnouncesItselfAndGetsEveryMessage) {
  g_received.clear();
  EXPECT_EQ(WevonClient::InitializeLoggingFacility(Collect), 0);
  WevonClient::Log("WevonClient::Send", 1, "%s", std::string(3000, 'x').c_str());
  // The announcement and the one message. The 3000 characters arrive cut to 2047, and no second
  // part is sent.
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[0].component, "WevonClient::InitializeLoggingFacility");
  EXPECT_EQ(g_received[0].level, 3);
  EXPECT_EQ(g_received[0].message, "Initialize WevonClient logging facility");
  EXPECT_EQ(g_received[1].level, 1);
  EXPECT_EQ(g_received[1].message, std::string(2047, 'x'));

  platform::DebugOutputCapture debugger;
  // Null switches back to the debugger before the announcement is sent, so it appears there and
  // the collected list keeps its two entries.
  WevonClient::InitializeLoggingFacility(nullptr);
  EXPECT_EQ(debugger.Text(), "[WevonClient::InitializeLoggingFacility] Initialize WevonClient logging facility\n");
  EXPECT_EQ(g_received.size(), 2u);
}

TEST(WevonClientLogging, AFailingLogFunctionLosesNoMessage) {
  platform::DebugOutputCapture debugger;
  WevonClient::InitializeLoggingFacility(Fail);
  WevonClient::Log("WevonClient::Send", 0, "refused");
  // Searched for and not compared as a whole, because the announcement was sent through the
  // failing function too and may stand before this message.
  EXPECT_NE(debugger.Text().find("[WevonClient::Send] refused\n"), std::string::npos);
}

}  // namespace
