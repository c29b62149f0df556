/*
 * Runs the facade's element, attribute, node list, attribute map and character data calls against
 * small parsed documents. Many calls come in two forms: one returns a status and fills an out
 * argument, the other returns the string or object itself. Status 0 is success, 1 means nothing
 * was found, 2 and 3 are refusals, and on these the out argument keeps what it held. The first
 * fixture parses one document for all its tests and keeps the root; the second parses nothing, so
 * its tests call Load before they touch the tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlTestSupport.h"
#include "platform/com/AtlException.h"
#include "platform/com/Bstr.h"

namespace {

using namespace qorXML;
using xmltest::Str;
using xmltest::XmlTest;

class Elements : public XmlTest {
 protected:
  void SetUp() override {
    XmlTest::SetUp();
    // The expected counts below depend on this text: the root has three child elements, n has
    // three i children, and the namespace declaration stands beside two ordinary attributes.
    Load(u"<cfg xmlns:v='urn:v' a='1' empty=''><name>Pad</name><v:item k='x'/><n><i>1</i><i>2</i><i>3</i></n></cfg>");
    root = doc->documentElement();
    // A fatal failure in SetUp makes the test body be skipped, so the tests can use root without
    // checking it.
    ASSERT_TRUE(root.get());
  }
  qi_ptr<xmlElement> root;
};

TEST_F(Elements, SelectElementText) {
  // The marker text shows whether a call wrote to its out argument: "keep" after a call means
  // nothing was stored.
  QORString out(u"keep");
  EXPECT_EQ(root->selectElementText(u"name", &out), 0);
  EXPECT_EQ(Str(out), u"Pad");
  EXPECT_EQ(Str(root->selectElementText(u"name")), u"Pad");
  out.Assign(u"keep");
  EXPECT_EQ(root->selectElementText(u"missing", &out), 1);
  EXPECT_EQ(Str(out), u"keep");
  EXPECT_EQ(Str(root->selectElementText(u"missing")), u"");
  // An attribute is selected: status 0, the out value untouched.
  EXPECT_EQ(root->selectElementText(u"@a", &out), 0);
  EXPECT_EQ(Str(out), u"keep");
  QORString value = root->selectElementText(u"@a");
  // A string can be empty or in a null state. The pointer check and the zero length together show
  // that this one is empty, not null.
  ASSERT_NE(value.WideText(), nullptr);
  EXPECT_EQ(value.Length(), 0);
  // A malformed expression gives 2, apart from the 1 for a valid expression that matches nothing.
  // The value form gives an empty string for both.
  EXPECT_EQ(root->selectElementText(u"][", &out), 2);
  EXPECT_EQ(Str(root->selectElementText(u"][")), u"");
}

TEST_F(Elements, Attributes) {
  QORString out(u"keep");
  EXPECT_EQ(root->getAttribute(u"a", &out), 0);
  EXPECT_EQ(Str(out), u"1");
  out.Assign(u"keep");
  EXPECT_EQ(root->getAttribute(u"missing", &out), 1);
  EXPECT_EQ(Str(out), u"keep");
  EXPECT_EQ(Str(root->getAttribute(u"missing")), u"");
  // The value form cannot tell an attribute that is present but empty from a missing one; only the
  // status form can.
  EXPECT_EQ(Str(root->getAttribute(u"empty")), u"");
  EXPECT_EQ(Str(root->getAttribute(u"xmlns:v")), u"urn:v");

  EXPECT_EQ(root->setAttribute(u"n", 42), 0);
  EXPECT_EQ(Str(root->getAttribute(u"n")), u"42");
  EXPECT_EQ(root->setAttribute(u"n", -7), 0);
  EXPECT_EQ(Str(root->getAttribute(u"n")), u"-7");
  // Markup characters go in raw and come back raw, so callers must not escape values themselves.
  EXPECT_EQ(root->setAttribute(u"t", QORString(u"a<b&\"c")), 0);
  EXPECT_EQ(Str(root->getAttribute(u"t")), u"a<b&\"c");
  // A string in the null state still creates the attribute, with an empty value.
  EXPECT_EQ(root->setAttribute(u"nul", QORString()), 0);
  EXPECT_EQ(Str(root->getAttribute(u"nul")), u"");
  EXPECT_EQ(root->setAttribute(u"1bad", 1), 3);
  EXPECT_EQ(root->removeAttribute(u"n"), 0);
  EXPECT_EQ(root->getAttribute(u"n", &out), 1);

  qi_ptr<xmlAttribute> a = root->getAttributeNode(u"a");
  ASSERT_TRUE(a.get());
  EXPECT_EQ(Str(a->name()), u"a");
  EXPECT_EQ(Str(a->value()), u"1");
  // The attribute object refers to the element's own attribute, so a new value shows at once when
  // read through the element.
  EXPECT_EQ(a->put_value(u"2"), 0);
  EXPECT_EQ(Str(root->getAttribute(u"a")), u"2");
  xmlAttribute* none = nullptr;
  EXPECT_EQ(root->getAttributeNode(u"missing", &none), 1);
  EXPECT_TRUE(root->getAttributeNode(u"missing").empty());

  // Not offered, whatever the arguments.
  EXPECT_EQ(root->setAttributeNode(a.get(), &none), 2);
  EXPECT_EQ(root->setAttributeNode(nullptr, nullptr), 2);
  EXPECT_EQ(root->removeAttributeNode(a.get(), &none), 2);
  EXPECT_EQ(root->removeAttributeNode(nullptr, nullptr), 2);
  // Still null after five calls that had nothing to hand out.
  EXPECT_EQ(none, nullptr);
}

// Names short enough to be passed without an allocation and longer ones
// read alike; a long one that cannot be copied throws.
TEST_F(Elements, AttributeNamesOfEveryLength) {
  for (size_t length : {1u, 63u, 64u, 200u}) {
    std::u16string name(length, u'n');
    ASSERT_EQ(root->setAttribute(name.c_str(), QORString(u"v")), 0) << length;
    QORString out;
    EXPECT_EQ(root->getAttribute(name.c_str(), &out), 0) << length;
    EXPECT_EQ(Str(out), u"v") << length;
    EXPECT_EQ(Str(root->getAttribute(name.c_str())), u"v") << length;
    EXPECT_TRUE(root->getAttributeNode(name.c_str()).get()) << length;
    // Changing only the last character gives a name of equal length that was never set, so status
    // 1 shows that the whole name takes part in the lookup.
    name.back() = u'x';
    EXPECT_EQ(root->getAttribute(name.c_str(), &out), 1) << length;
  }
  std::u16string longName(200, u'n');
  // The string is built before the failure is armed, so the allocation that fails is the one
  // inside getAttribute.
  QORString name(longName.c_str());
  platform::FailNextBstrAllocations(1);
  EXPECT_THROW(root->getAttribute(name), ATL::CAtlException);
  // Disarms the failure so that it cannot reach a later test.
  platform::FailNextBstrAllocations(0);
}

TEST_F(Elements, TagNamesAndDescendants) {
  // XPath positions start at 1, so this is the second child, v:item, while item() on lists counts
  // from 0.
  qi_ptr<xmlElement> item(root->selectSingleNode(u"*[2]"));
  ASSERT_TRUE(item.get());
  EXPECT_EQ(Str(item->tagName()), u"v:item");
  qi_ptr<xmlNodeList> list = root->getElementsByTagName(u"i");
  EXPECT_EQ(list->length(), 3);
  xmlNodeList* nothing = nullptr;
  // No match is a success here: the caller receives an empty list, not a null pointer, and owns
  // it.
  EXPECT_EQ(root->getElementsByTagName(u"absent", &nothing), 0);
  qi_ptr<xmlNodeList> owned;
  // attach takes over the reference that came with the raw pointer without adding one.
  owned.attach(nothing);
  EXPECT_EQ(owned->length(), 0);
  // The star counts the root too: cfg, name, v:item, n and three i elements make 7.
  EXPECT_EQ(doc->getElementsByTagName(u"*")->length(), 7);
}

TEST_F(Elements, NodeListsWalkByIndexAndByIteration) {
  qi_ptr<xmlNodeList> list = root->selectNodes(u"n/i");
  int length = 0;
  EXPECT_EQ(list->length(&length), 0);
  EXPECT_EQ(length, 3);
  // Reading by index does not move the iteration: nextNode below still starts at the first item.
  qi_ptr<xmlNode> items[3] = {list->item(0), list->item(1), list->item(2)};
  EXPECT_NE(items[0].get(), items[1].get());
  EXPECT_EQ(Str(items[2]->text()), u"3");
  xmlNode* out = nullptr;
  EXPECT_EQ(list->item(3, &out), 1);
  EXPECT_TRUE(list->item(3).empty());
  EXPECT_EQ(out, nullptr);
  for (const char16_t* expected : {u"1", u"2", u"3"}) EXPECT_EQ(Str(list->nextNode()->text()), expected);
  // Past the last item the call gives 1, and reset puts the iteration back before the first.
  EXPECT_EQ(list->nextNode(&out), 1);
  EXPECT_EQ(list->reset(), 0);
  EXPECT_EQ(Str(list->nextNode()->text()), u"1");
  // Each item casts to the kind it is.
  EXPECT_TRUE(qi_ptr<xmlElement>(items[0]).get());
}

TEST_F(Elements, AttributeMaps) {
  qi_ptr<xmlNamedNodeMap> map = root->attributes();
  // The map counts a and empty but not the namespace declaration, although getAttribute can read
  // that one by name.
  EXPECT_EQ(map->length(), 2);
  EXPECT_EQ(Str(map->item(0)->nodeName()), u"a");
  EXPECT_EQ(Str(map->getNamedItem(u"empty")->nodeName()), u"empty");
  xmlNode* out = nullptr;
  EXPECT_EQ(map->getNamedItem(u"missing", &out), 1);
  EXPECT_TRUE(map->getNamedItem(u"missing").empty());
  EXPECT_EQ(map->item(5, &out), 1);

  qi_ptr<xmlNode> removed;
  EXPECT_EQ(map->removeNamedItem(u"a", removed.receive()), 0);
  qi_ptr<xmlAttribute> asAttribute(removed);
  ASSERT_TRUE(asAttribute.get());
  EXPECT_EQ(Str(asAttribute->value()), u"1");
  // The map is live: the removal made through it shows in its length.
  EXPECT_EQ(map->length(), 1);
  EXPECT_EQ(map->removeNamedItem(u"a", removed.receive()), 1);

  // Null items go to the DOM, which refuses them.
  EXPECT_EQ(map->setNamedItem(nullptr, &out), 3);
  EXPECT_EQ(out, nullptr);
  qi_ptr<xmlNode> added;
  // asAttribute still refers to the removed attribute, so this works whether or not the failed
  // removal above cleared removed.
  EXPECT_EQ(map->setNamedItem(removed.get() ? removed.get() : asAttribute.get(), added.receive()), 0);
  EXPECT_EQ(Str(root->getAttribute(u"a")), u"1");
  EXPECT_EQ(map->reset(), 0);

  Load(u"<r xmlns:v='urn:v' v:k='1' k='2'/>");
  map = doc->documentElement()->attributes();
  // Both attributes have the base name k; the namespace URI picks v:k and leaves the plain k in
  // the map.
  EXPECT_EQ(map->removeQualifiedItem(u"k", u"urn:v", removed.receive()), 0);
  EXPECT_EQ(Str(removed->nodeName()), u"v:k");
  EXPECT_EQ(map->length(), 1);
}

class CharacterData : public XmlTest {};

TEST_F(CharacterData, EditsAndOffsets) {
  Load(u"<r>x<!--c--><![CDATA[cd]]></r>");
  qi_ptr<xmlText> text(doc->selectSingleNode(u"/r/text()"));
  ASSERT_TRUE(text.get());
  // The data goes from "x" to "xabc", "x-abc" after the insertion, "Yabc" after two characters are
  // replaced, and "Yab" after the deletion at 3, whose count of 10 is cut to the one character
  // left.
  EXPECT_EQ(text->appendData(u"abc"), 0);
  EXPECT_EQ(Str(text->data()), u"xabc");
  EXPECT_EQ(text->length(), 4);
  EXPECT_EQ(text->insertData(1, u"-"), 0);
  EXPECT_EQ(text->replaceData(0, 2, u"Y"), 0);
  EXPECT_EQ(text->deleteData(3, 10), 0);
  EXPECT_EQ(Str(text->data()), u"Yab");
  QORString out(u"keep");
  EXPECT_EQ(text->substringData(1, 1, &out), 0);
  EXPECT_EQ(Str(out), u"a");
  out.Assign(u"keep");
  // An offset past the end is refused with 3, as are a negative offset and a negative count; only
  // a count that runs too far is cut.
  EXPECT_EQ(text->substringData(9, 1, &out), 3);
  EXPECT_EQ(Str(out), u"keep");
  EXPECT_EQ(text->insertData(-1, u"z"), 3);
  EXPECT_EQ(text->deleteData(0, -1), 3);
  EXPECT_EQ(text->put_data(QORString()), 0);
  QORString data = text->data();
  ASSERT_NE(data.WideText(), nullptr);
  EXPECT_EQ(data.Length(), 0);
  EXPECT_EQ(text->length(), 0);

  qi_ptr<xmlNode> commentNode = doc->selectSingleNode(u"/r/comment()");
  void* marker = nullptr;
  // On success cast stores a pointer that carries a reference, which attach then takes over. The
  // void pointer must be converted to the class that belongs to the id asked for.
  ASSERT_TRUE(commentNode->cast(9, &marker));
  qi_ptr<xmlComment> comment;
  comment.attach(static_cast<xmlComment*>(marker));
  EXPECT_EQ(comment->appendData(u"!"), 0);
  EXPECT_EQ(Str(comment->data()), u"c!");
  EXPECT_TRUE(qi_ptr<xmlText>(commentNode).empty());
}

TEST_F(CharacterData, SplittingCdataGivesATextObjectThatCastsToCdata) {
  Load(u"<r><![CDATA[left|right]]></r>");
  qi_ptr<xmlText> cdata(doc->selectSingleNode(u"/r/node()"));
  ASSERT_TRUE(cdata.get());
  qi_ptr<xmlText> right;
  // The offset counts from 0 and is where the new section starts: "left" fills 0 to 3, so the bar
  // at 4 goes to the right part.
  EXPECT_EQ(cdata->splitText(4, right.receive()), 0);
  ASSERT_TRUE(right.get());
  EXPECT_EQ(Str(right->data()), u"|right");
  EXPECT_EQ(Str(doc->documentElement()->xml()), u"<r><![CDATA[left]]><![CDATA[|right]]></r>");
  // The text-class object answers 3 with itself and reaches the CDATA kind.
  qi_ptr<xmlText> same(right.get());
  EXPECT_EQ(same.get(), right.get());
  void* out = nullptr;
  ASSERT_TRUE(right->cast(5, &out));
  auto* asCdata = static_cast<xmlCDATASection*>(out);
  // The cast made a second facade object, so the addresses differ while both refer to one DOM
  // node.
  EXPECT_NE(static_cast<xmlText*>(asCdata), right.get());
  EXPECT_EQ(asCdata->getInterface(), right->getInterface());
  // No smart pointer holds this result, so the reference from cast is dropped by hand.
  asCdata->release();
  xmlText* none = nullptr;
  EXPECT_EQ(cdata->splitText(99, &none), 3);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
