#include <gtest/gtest.h>

#include "xml/qorXML.h"
#include "XmlTestSupport.h"

namespace {

using namespace qorXML;

TEST(StatusMapping, FollowsTheResultTable) {
  EXPECT_EQ(resultToStatus(win::S_OK), 0);
  EXPECT_EQ(resultToStatus(win::S_FALSE), 1);
  EXPECT_EQ(resultToStatus(2), 2);
  EXPECT_EQ(resultToStatus(win::E_FAIL), 2);
  EXPECT_EQ(resultToStatus(win::E_OUTOFMEMORY), 2);
  EXPECT_EQ(resultToStatus(win::E_INVALIDARG), 3);
  EXPECT_EQ(fromDomNodeType(0), 12);
  EXPECT_EQ(fromDomNodeType(13), 12);
  EXPECT_EQ(fromDomNodeType(1), 0);
  EXPECT_EQ(fromDomNodeType(12), 11);
  EXPECT_EQ(toDomNodeType(2), 3);
  EXPECT_EQ(toDomNodeType(12), 3);
  EXPECT_EQ(toDomNodeType(-1), 3);
  EXPECT_EQ(toDomNodeType(0), 1);
  EXPECT_EQ(toDomNodeType(11), 12);
}

}  // namespace
