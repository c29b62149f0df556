/*
 * Pushes entries that live on the test's stack into a Queue, takes them out with pop and remove,
 * and compares the queue's event with what is left. With true passed to the constructor the event
 * stays signalled until the queue is empty; with false a wait consumes the signal.
 */
#include "foundation/threads/Queue.h"

#include <gtest/gtest.h>

namespace {

TEST(Queue, ManualModeKeepsOrderAndTheEventFollowsTheCount) {
  Queue<int> queue(true);
  Queue<int>::Entry a{1}, b{2}, c{3};
  EXPECT_FALSE(queue.event().IsSignalled());
  ASSERT_TRUE(queue.push(&a));
  ASSERT_TRUE(queue.push(&b));
  ASSERT_TRUE(queue.push(&c));
  EXPECT_FALSE(queue.push(&b));  // already queued
  EXPECT_TRUE(queue.event().IsSignalled());
  ASSERT_TRUE(queue.remove(&b));
  EXPECT_FALSE(queue.remove(&b));
  EXPECT_EQ(queue.count(), 2u);
  // With b taken out of the middle, a and c remain, so the pops give 1 and then 3.
  EXPECT_EQ(queue.pop()->item, 1);
  EXPECT_TRUE(queue.event().IsSignalled());
  Queue<int>::Entry* last = queue.pop();
  EXPECT_EQ(last->item, 3);
  EXPECT_EQ(last->next, nullptr);
  EXPECT_EQ(last->queue, nullptr);
  EXPECT_FALSE(queue.event().IsSignalled());
  EXPECT_EQ(queue.pop(), nullptr);
}

TEST(Queue, AutoModeSignalsAgainWhileItemsRemain) {
  Queue<int> queue(false);
  Queue<int>::Entry a{1}, b{2};
  queue.push(&a);
  queue.push(&b);
  EXPECT_EQ(queue.event().Wait(0), 1);  // consumed by the wait
  EXPECT_EQ(queue.event().Wait(0), 0);
  // The signal was already consumed, so it is this pop, leaving b behind, that must set it again.
  queue.pop();
  EXPECT_EQ(queue.event().Wait(0), 1);  // one left
  queue.pop();
  EXPECT_EQ(queue.event().Wait(0), 0);
}

}  // namespace
