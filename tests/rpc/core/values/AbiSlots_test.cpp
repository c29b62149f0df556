// Calls every slot of every value interface through the interface pointer,
// from a file that sees only the public headers, and checks that each
// reaches the field its id names.

#include <gtest/gtest.h>

#include <string>

#include "rpc/core/values/AbiObjects.h"
#include "tarnwick/LoaderRpcValues.h"

namespace {

// Widens the ASCII digits one by one, so id 12 gives u"s12". Fill in LoaderRpcValues_test.cpp has
// to build the same text.
std::u16string Expected(int32_t id) {
  std::string digits = std::to_string(id);
  return u"s" + std::u16string(digits.begin(), digits.end());
}

// Building a std::u16string from a null pointer is undefined, so null becomes a visible text and
// the comparison fails normally.
std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : u"<null>"; }

// The three numbers say how many ids of each kind the interface has. Ids run from 0, so the number
// itself is the first invalid id and must give null, 0 or false. With a number of 0 the loop is
// skipped and id 0 is already invalid. The object is not released here, because callers go on to
// use it.
template <class T>
void CheckGetters(T* value, int32_t strings, int32_t ints, int32_t bools) {
  for (int32_t id = 0; id < strings; ++id) EXPECT_EQ(Text(value->GetString(id)), Expected(id)) << id;
  EXPECT_EQ(value->GetString(strings), nullptr);
  EXPECT_EQ(value->GetString(-1), nullptr);
  // Each id has its own value, so a getter that mixes up two fields is caught.
  for (int32_t id = 0; id < ints; ++id) EXPECT_EQ(value->GetInt(id), 100 + id) << id;
  EXPECT_EQ(value->GetInt(ints), 0);
  for (int32_t id = 0; id < bools; ++id) EXPECT_TRUE(value->GetBool(id)) << id;
  EXPECT_FALSE(value->GetBool(bools));
}

// Writes through the interface and reads back through the Impl, so a setter is not checked merely
// against its own getter. The kind must fit T: value travels as void*, and Held casts it back to
// the interface that belongs to that number. The object is released at the end, so the caller must
// not touch it afterwards.
template <class T>
void CheckSetters(T* value, int kind, int32_t strings, int32_t ints, int32_t bools) {
  for (int32_t id = 0; id < strings; ++id) {
    EXPECT_TRUE(value->SetString(id, Expected(id).c_str()));
    EXPECT_EQ(Text(AbiHeldString(value, kind, id)), Expected(id)) << id;
  }
  EXPECT_FALSE(value->SetString(strings, u"x"));
  for (int32_t id = 0; id < ints; ++id) {
    EXPECT_TRUE(value->SetInt(id, 100 + id));
    EXPECT_EQ(AbiHeldInt(value, kind, id), 100 + id) << id;
  }
  EXPECT_FALSE(value->SetInt(ints, 1));
  for (int32_t id = 0; id < bools; ++id) {
    // Even ids get 5 and odd ids 0, which shows that a nonzero value other than 1 is also stored
    // as true.
    EXPECT_TRUE(value->SetBool(id, id % 2 ? 0 : 5));
    EXPECT_EQ(AbiHeldBool(value, kind, id), id % 2 == 0) << id;
  }
  EXPECT_FALSE(value->SetBool(bools, 1));
  value->Release();
}

TEST(LoaderRpcValueSlots, OptionSetters) {
  // The arguments after the object are its kind in Held, then the numbers of string, integer and
  // boolean ids.
  CheckSetters(AbiConnectionSpec(), 0, 2, 4, 0);
  CheckSetters(AbiVersionCheckOptions(), 1, 1, 2, 3);
  CheckSetters(AbiUpdateSummaryOptions(), 2, 0, 0, 5);
  LoaderRpcDeviceBackupOptions* backup = AbiBackupOptions();
  // The group has to be read first, since CheckSetters releases the object.
  EXPECT_EQ(backup->GetOptionGroup(), 0);
  CheckSetters(backup, 3, 0, 0, 5);
  LoaderRpcDevicePartitionOptions* partition = AbiPartitionOptions();
  EXPECT_EQ(partition->GetOptionGroup(), 1);
  CheckSetters(partition, 4, 0, 1, 0);
  LoaderRpcDeviceProvisionOptions* provision = AbiProvisionOptions();
  EXPECT_EQ(provision->GetOptionGroup(), 2);
  CheckSetters(provision, 5, 2, 1, 1);
  CheckSetters(AbiSaveOptions(), 6, 0, 0, 2);
}

TEST(LoaderRpcValueSlots, ResultGetters) {
  LoaderRpcConnectionResult* connection = AbiConnectionResult();
  CheckGetters(connection, 1, 3, 2);
  connection->Release();

  LoaderRpcUpdateSummary* summary = AbiUpdateSummary();
  CheckGetters(summary, 7, 2, 5);
  // Stops the test on a wrong count, before GetApp(0) is used without a null check.
  ASSERT_EQ(summary->GetAppCount(), 1);
  EXPECT_EQ(summary->GetApp(1), nullptr);
  LoaderRpcApp* app = summary->GetApp(0);
  CheckGetters(app, 6, 1, 3);
  // The action has its own slot and value, 9, apart from integer id 0, which holds 100.
  EXPECT_EQ(app->GetAction(), 9);
  ASSERT_EQ(app->GetChildCount(), 1);
  EXPECT_EQ(Text(app->GetChild(0)->GetString(0)), u"child");
  EXPECT_EQ(app->GetChild(1), nullptr);
  // Released last, because app was obtained from the summary and is used up to here.
  summary->Release();

  LoaderRpcAppDetails* details = AbiAppDetails();
  CheckGetters(details, 7, 0, 0);
  ASSERT_EQ(details->GetDependencyCount(), 1);
  CheckGetters(details->GetDependency(0), 2, 1, 0);
  EXPECT_EQ(details->GetDependency(1), nullptr);
  ASSERT_EQ(details->GetModuleCount(), 1);
  CheckGetters(details->GetModule(0), 4, 0, 0);
  EXPECT_EQ(details->GetModule(1), nullptr);
  details->Release();

  LoaderRpcValidationResult* validation = AbiValidationResult();
  CheckGetters(validation, 6, 3, 12);
  validation->Release();
  LoaderRpcUpdateResult* update = AbiUpdateResult();
  CheckGetters(update, 3, 0, 0);
  update->Release();

  LoaderRpcBundleSummary* bundles = AbiBundleSummary();
  CheckGetters(bundles, 0, 2, 0);
  ASSERT_EQ(bundles->GetBundleCount(), 1);
  CheckGetters(bundles->GetBundle(0), 6, 1, 4);
  EXPECT_EQ(bundles->GetBundle(1), nullptr);
  bundles->Release();
}

TEST(LoaderRpcValueSlots, CallbackGetters) {
  LoaderRpcTaskSummary* tasks = AbiTaskSummary();
  EXPECT_EQ(tasks->GetOperation(), 5);
  CheckGetters(tasks, 0, 0, 0);
  ASSERT_EQ(tasks->GetTaskCount(), 1);
  CheckGetters(tasks->GetTask(0), 1, 1, 0);
  EXPECT_EQ(tasks->GetTask(1), nullptr);
  AbiFreeTaskSummary(tasks);

  LoaderRpcProgressUpdateDetails* progress = AbiProgressDetails();
  EXPECT_EQ(progress->GetType(), 6);
  // CheckGetters does not fit here: integer id 1 holds 0 instead of 101, which is what makes
  // GetSubtaskProgress return an object below.
  EXPECT_EQ(progress->GetString(0), nullptr);
  EXPECT_EQ(progress->GetInt(0), 100);
  EXPECT_EQ(progress->GetInt(1), 0);
  EXPECT_EQ(progress->GetInt(2), 102);
  EXPECT_FALSE(progress->GetBool(0));
  CheckGetters(progress->GetOverallProgress(), 1, 2, 0);
  ASSERT_NE(progress->GetSubtaskProgress(), nullptr);
  CheckGetters(progress->GetSubtaskProgress(), 1, 2, 0);
  AbiFreeProgressDetails(progress);

  LoaderRpcPasswordRequest* password = AbiPasswordRequest();
  CheckGetters(password, 0, 4, 0);
  password->Release();
  LoaderRpcHandleLoaderEvent* event = AbiLoaderEvent();
  CheckGetters(event, 0, 1, 0);
  event->Release();
  LoaderRpcFileOverwrite* overwrite = AbiFileOverwrite();
  CheckGetters(overwrite, 2, 8, 0);
  overwrite->Release();
}

}  // namespace
