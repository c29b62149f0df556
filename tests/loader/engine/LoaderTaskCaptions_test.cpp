// The captions of the engine's task list entries.

#include "loader/engine/LoaderTaskCaptions.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/ResourceInstance.h"

namespace {

class TaskCaptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterProgramStrings()); }
  static std::string Text(int id) {
    std::string text;
    LoadResourceString(static_cast<UINT>(id), &text);
    return text;
  }
};

TEST_F(TaskCaptionsTest, TaskTypesShareCaptionsWhereTheTableDoes) {
  const struct {
    int type, id;
  } cases[] = {{1, 6206}, {3, 6111}, {7, 6320}, {9, 6215}, {10, 6215}, {11, 6117}, {22, 6117}, {21, 6147},
               {25, 6291}, {29, 6401}, {0, 0},   {23, 6237}, {30, 0},   {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(GetTaskTypeStringId(c.type), c.id) << "type " << c.type;
  // Every type with a caption finds its text in the program's table.
  for (int type = 1; type <= 29; ++type) {
    const int id = GetTaskTypeStringId(type);
    ASSERT_NE(id, 0) << "type " << type;
    EXPECT_FALSE(Text(id).empty()) << "type " << type << " id " << id;
  }
  EXPECT_EQ(Text(GetTaskTypeStringId(27)), "Erasing old device data and options");
}

TEST_F(TaskCaptionsTest, AnEntrysOwnCaptionComesBeforeItsTypes) {
  const struct {
    LoaderTask task;
    std::string caption;
  } cases[] = {
      {{1, 0}, "Back up device data"},
      {{10, 0}, "Connect to device"},
      {{2, 6388}, "Erasing old device data and options"},
      {{30, 0}, ""},      // a type without a caption
      {{1, 59999}, ""},   // an own id without a text
  };
  for (const auto& c : cases)
    EXPECT_EQ(LoadTaskCaption(c.task), c.caption) << c.task.taskId << "/" << c.task.captionId;
}

}  // namespace
