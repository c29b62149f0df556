// Waiting for engine operations: completions find their waiter by name,
// and a waiter that is gone is never written to.

#include <gtest/gtest.h>

#include <thread>

#include "ServerFixture.h"
#include "rpc/server/OperationWaiters.h"

namespace {

TEST(OperationWaitersTest, CompletionsReachTheirWaiterOnce) {
  OperationWaiters table;
  for (int operation = 1; operation <= 7; ++operation) {
    OperationWaiters::Waiter waiter(table, OperationWaiterName(operation), 5);
    std::thread engine([&] { EXPECT_TRUE(table.Complete(OperationWaiterName(operation), 40 + operation)); });
    EXPECT_EQ(waiter.Wait(), 40 + operation);
    engine.join();
    EXPECT_FALSE(table.Has(OperationWaiterName(operation)));
  }
  EXPECT_EQ(OperationWaiterName(9), nullptr);
  EXPECT_EQ(OperationWaiterName(0), nullptr);
  EXPECT_FALSE(table.Complete(nullptr, 1));
  EXPECT_STREQ(OperationWaiterName(1), "lop_connect");
  EXPECT_STREQ(OperationWaiterName(7), "lop_wipe");
}

TEST(OperationWaitersTest, WaiterThatLeftIsGoneAndALateCompletionIsDropped) {
  OperationWaiters table;
  {
    // The operation did not start: the handler leaves at once.
    OperationWaiters::Waiter waiter(table, "lop_connect", 5);
    EXPECT_TRUE(table.Has("lop_connect"));
  }
  EXPECT_FALSE(table.Has("lop_connect"));
  EXPECT_FALSE(table.Complete("lop_connect", 0));

  // A newer waiter of the name replaces the older; the older's leaving
  // does not take the newer out.
  OperationWaiters::Waiter newer(table, "lop_readcfg", 0);
  {
    OperationWaiters::Waiter older(table, "lop_readcfg", 0);
  }
  EXPECT_FALSE(table.Has("lop_readcfg"));
  OperationWaiters::Waiter latest(table, "lop_readcfg", 0);
  EXPECT_TRUE(table.Complete("lop_readcfg", 7));
  EXPECT_EQ(latest.Wait(), 7);
  // "exit" has no result slot.
  OperationWaiters::Waiter exit(table, "exit", 0, false);
  EXPECT_TRUE(table.Complete("exit", 9));
  EXPECT_EQ(exit.Wait(), 0);
}

class ServerWaitTest : public ServerTest {};

TEST_F(ServerWaitTest, CancelIsAnsweredWhileConnectWaitsAndTheConnectCarriesTheResult) {
  MakeEngine();
  ScriptedConnection& java = rig.programmers->java.connection;
  java.script.result = 0;
  java.script.blocks = true;
  Serve();
  CTRPC::RpcPacket params, results;
  params.SetParamInt("conn_spec:pin", static_cast<int32_t>(kPin));
  std::thread caller([&] { EXPECT_EQ(Call(u"connect_device", params, &results), 1); });
  ASSERT_EQ(java.entered.Wait(60000), 1);
  EXPECT_TRUE(server->Waiters().Has("lop_connect"));
  EXPECT_EQ(client->Call(u"cancel"), 1);
  EXPECT_TRUE(server->Waiters().Has("lop_connect"));  // the connect still waits
  java.Unblock();
  caller.join();
  EXPECT_EQ(Int(results, "result:loader_result"), 6);
  EXPECT_FALSE(server->Waiters().Has("lop_connect"));
  // Operation codes outside the table are ignored.
  server->OperationComplete(static_cast<LoaderOperation>(9), 0);
}

}  // namespace
