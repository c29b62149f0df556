/*
 * Loads one document that mixes several node kinds.
 */
#include <gtest/gtest.h>

#include "DomTestSupport.h"

namespace {

using namespace domtest;

TEST_F(DomTest, LoadsAndNavigates) {
  ASSERT_EQ(Load(u"<root a='1'><b>x</b><!--c--><?pi data?><![CDATA[<z>]]></root>"), win::S_OK);
  auto root = Root();
  ASSERT_TRUE(root);
  // The comment and the processing instruction add nothing to the text.
  EXPECT_EQ(TextOf(root.get()), u"x<z>");
  EXPECT_EQ(XmlOf(doc.get()), u"<root a=\"1\"><b>x</b><!--c--><?pi data?><![CDATA[<z>]]></root>\r\n");
}

}  // namespace
