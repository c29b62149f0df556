/*
 * Pins down how facade objects are counted, cast and tied to the DOM objects beneath them, along
 * with the mapping of result codes and node types. Two counts matter: the facade object's own,
 * read with referenceCount, and that of the DOM object, read through AddRef and Release. A cast to
 * an object's own kind adds to the first; a cast to another kind makes a new facade object, which
 * adds to the second. Creation is tested on separate threads, because COM is initialized for each
 * thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "xml/qorXML.h"
#include "XmlTestSupport.h"

namespace {

using namespace qorXML;

TEST(StatusMapping, FollowsTheResultTable) {
  EXPECT_EQ(resultToStatus(win::S_OK), 0);
  EXPECT_EQ(resultToStatus(win::S_FALSE), 1);
  // Only S_OK and S_FALSE have a status of their own among the success codes; another positive
  // code counts as 2, like a general failure. Only a bad argument gives 3.
  EXPECT_EQ(resultToStatus(2), 2);
  EXPECT_EQ(resultToStatus(win::E_FAIL), 2);
  EXPECT_EQ(resultToStatus(win::E_OUTOFMEMORY), 2);
  EXPECT_EQ(resultToStatus(win::E_INVALIDARG), 3);
  // DOM types 1 to 12 map to 0 to 11, and anything outside gives 12. The way back adds one, but
  // sends values outside 0 to 11 to 3, the text type. An unknown type therefore does not survive a
  // round trip: 0 becomes 12 and then 3.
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

namespace {

using namespace qorXML;
using xmltest::Str;
using xmltest::XmlTest;

class Casts : public XmlTest {};

TEST_F(Casts, ToAnotherKindMakeNewObjectsToTheOwnKindRetains) {
  Load(u"<r>text<e/></r>");
  qi_ptr<xmlNode> generic = doc->selectSingleNode(u"/r/e");
  ASSERT_TRUE(generic.get());
  EXPECT_EQ(generic->referenceCount(), 1);

  qi_ptr<xmlElement> first(generic);
  qi_ptr<xmlElement> second(generic.get());
  ASSERT_TRUE(first.get());
  // Converted to the base type so that both sides of the comparison have the same type.
  EXPECT_NE(static_cast<xmlNode*>(first.get()), generic.get());
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->referenceCount(), 1);
  // The new objects hold the DOM node, not the object they were cast from, so its count stays at
  // 1.
  EXPECT_EQ(generic->referenceCount(), 1);
  EXPECT_EQ(first->getInterface(), generic->getInterface());

  qi_ptr<xmlElement> same(first.get());
  EXPECT_EQ(same.get(), first.get());
  EXPECT_EQ(first->referenceCount(), 2);

  qi_ptr<xmlNode> text = doc->selectSingleNode(u"/r/text()");
  // A cast that does not fit, or one from null, leaves the smart pointer empty, so callers must
  // test it before use.
  EXPECT_TRUE(qi_ptr<xmlElement>(text).empty());
  EXPECT_TRUE(qi_ptr<xmlElement>(static_cast<xmlNode*>(nullptr)).empty());

  // A plain node cast to 0 is itself; a document cast to 0 is a new plain
  // node, and that cast back to 10 a new document object.
  qi_ptr<xmlNode> self(generic.get());
  EXPECT_EQ(self.get(), generic.get());
  EXPECT_EQ(generic->referenceCount(), 2);
  // Measured, not assumed, so the check does not depend on how many references the fixture holds.
  int before = doc->referenceCount();
  qi_ptr<xmlDocument> again(doc.get());
  EXPECT_EQ(again.get(), doc.get());
  EXPECT_EQ(doc->referenceCount(), before + 1);
  qi_ptr<xmlNode> plain(doc.get());
  EXPECT_NE(static_cast<void*>(plain.get()), static_cast<void*>(doc.get()));
  qi_ptr<xmlDocument> back(plain.get());
  ASSERT_TRUE(back.get());
  EXPECT_NE(back.get(), doc.get());
  EXPECT_EQ(back->getInterface(), doc->getInterface());
}

TEST_F(Casts, IdsThatNoNodeAnswersLeaveTheOutValueAlone) {
  Load(u"<r><![CDATA[c]]>t</r>");
  void* marker = reinterpret_cast<void*>(0x1234);
  // 13, 14 and 15 belong to maps, lists and parse errors, which no node can become. A refused cast
  // writes nothing, so callers must go by the returned bool and not by the pointer.
  for (int id : {4, 13, 14, 15, -1, 99}) {
    void* out = marker;
    EXPECT_FALSE(doc->cast(id, &out)) << id;
    EXPECT_EQ(out, marker) << id;
  }
  // A text object is a CDATA section only when its node is one.
  qi_ptr<xmlNode> cdataNode = doc->selectSingleNode(u"/r/node()[1]");
  qi_ptr<xmlNode> textNode = doc->selectSingleNode(u"/r/node()[2]");
  qi_ptr<xmlText> cdataAsText(cdataNode);
  qi_ptr<xmlText> text(textNode);
  ASSERT_TRUE(cdataAsText.get());
  ASSERT_TRUE(text.get());
  void* out = marker;
  EXPECT_FALSE(text->cast(5, &out));
  EXPECT_EQ(out, marker);
  EXPECT_TRUE(cdataAsText->cast(5, &out));
  // Drops the reference that the successful cast handed over.
  static_cast<xmlCDATASection*>(out)->release();
}

TEST_F(Casts, ListsMapsAndParseErrorsAnswerOnlyTheirOwnId) {
  Load(u"<r a='1'><i/></r>");
  qi_ptr<xmlNodeList> list = doc->selectNodes(u"//i");
  qi_ptr<xmlNamedNodeMap> map = doc->documentElement()->attributes();
  qi_ptr<xmlParseError> error = doc->parseError();
  ptr_base* objects[] = {list.get(), map.get(), error.get()};
  // In the same order as objects: entry k is the one id that object k answers.
  int own[] = {14, 13, 15};
  for (int k = 0; k < 3; ++k) {
    // Runs one past the ids in use at both ends, so the neighbours are refused too.
    for (int id = -1; id <= 16; ++id) {
      void* out = nullptr;
      bool answered = objects[k]->cast(id, &out);
      EXPECT_EQ(answered, id == own[k]) << k << " " << id;
      if (answered) {
        EXPECT_EQ(out, static_cast<void*>(objects[k]));
        // Gives back what cast retained; otherwise the count of 2 expected for the list below
        // would be too high.
        objects[k]->release();
      }
    }
  }
  qi_ptr<xmlNodeList> same(list);
  EXPECT_EQ(same.get(), list.get());
  EXPECT_EQ(list->referenceCount(), 2);
}

// Counts destructions, to see that the last release destroys once.
class Probe : public xmlNodeList {
 public:
  // Starts with one reference, which belongs to whoever attaches the pointer. The counter must
  // outlive the probe, since the destructor writes to it.
  explicit Probe(int* destroyed) : destroyed_(destroyed) { m_count = 1; }
  ~Probe() override { ++*destroyed_; }
  bool cast(int id, void** out) override {
    if (id != typeId()) return false;
    // Retains before handing itself out, so that the caller owns a reference just as with the
    // facade's own objects.
    retain();
    *out = static_cast<xmlNodeList*>(this);
    return true;
  }
  // The list methods return fixed answers, because the test looks only at the object's lifetime.
  int length() override { return 0; }
  int length(int*) override { return 2; }
  qi_ptr<xmlNode> item(int) override { return {}; }
  int item(int, xmlNode**) override { return 2; }
  qi_ptr<xmlNode> nextNode() override { return {}; }
  int nextNode(xmlNode**) override { return 2; }
  int reset() override { return 2; }

 private:
  int* destroyed_;
};

TEST(QiPtr, CopiesAssignmentsAndReleases) {
  int destroyed = 0;
  auto* probe = new Probe(&destroyed);
  {
    qi_ptr<xmlNodeList> a;
    a.attach(probe);
    EXPECT_EQ(probe->referenceCount(), 1);
    qi_ptr<xmlNodeList> b(a);
    EXPECT_EQ(probe->referenceCount(), 2);
    qi_ptr<xmlNodeList>& alias = a;
    // Assigning a pointer to itself, or to another pointer that holds the same object, must leave
    // the count unchanged; both pointers still hold the probe, so it stays at 2.
    a = alias;
    a = b;
    EXPECT_EQ(probe->referenceCount(), 2);
    qi_ptr<xmlNodeList> empty;
    // Assigning an empty pointer releases what b held. The last reference goes when a leaves the
    // block, and only then is the probe destroyed.
    b = empty;
    EXPECT_EQ(probe->referenceCount(), 1);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(CreateDocument, NeedsCOMAndFallsBackTo30) {
  // This thread never initializes COM, so no document can be created and the result is an empty
  // pointer, not an exception.
  std::thread([] { EXPECT_TRUE(createDocument().empty()); }).join();
  std::thread([] {
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    int asked40 = 0;
    auto real40 = platform::RegisterComClass(win::CLSID_DOMDocument40, [&](REFIID, void** out) {
      ++asked40;
      *out = nullptr;
      return win::REGDB_E_CLASSNOTREG;
    });
    qi_ptr<xmlDocument> doc = createDocument();
    EXPECT_EQ(asked40, 1);
    ASSERT_TRUE(doc.get());
    // Loading a text shows that the document from the fallback class really works.
    EXPECT_EQ(doc->loadXML(u"<ok/>"), 0);
    // An empty factory takes away the second class too, and with neither available createDocument
    // returns an empty pointer.
    auto real30 = platform::RegisterComClass(win::CLSID_DOMDocument30, {});
    EXPECT_TRUE(createDocument().empty());
    // The counting factory refers to a local variable, so it must be replaced before this function
    // ends.
    platform::RegisterComClass(win::CLSID_DOMDocument40, real40);
    platform::RegisterComClass(win::CLSID_DOMDocument30, real30);
    EXPECT_TRUE(createDocument().get());
    win::CoUninitialize();
  }).join();
}

TEST_F(XmlTest, GetInterfaceAddsNoReference) {
  Load(u"<r/>");
  IXMLDOMNode* node = doc->getInterface();
  // AddRef returns the count after adding. Getting the same number again after another
  // getInterface call shows that the pointer is only lent, so callers must not release it.
  ULONG count = node->AddRef();
  node->Release();
  doc->getInterface();
  EXPECT_EQ(node->AddRef(), count);
  node->Release();
  EXPECT_EQ(doc->rawInterface(), node);
}

}  // namespace

namespace {

using namespace qorXML;
using xmltest::XmlTest;

// References the DOM object holds, read by adding one and dropping it.
ULONG DomReferences(IXMLDOMNode* node) {
  ULONG count = node->AddRef();
  node->Release();
  // AddRef counted the reference it had just added, so one is taken off.
  return count - 1;
}

TEST_F(XmlTest, EachFacadeObjectHoldsOneDomReference) {
  Load(u"<r><c/>text</r>");
  qi_ptr<xmlElement> root = doc->documentElement();
  IXMLDOMNode* rootNode = root->rawInterface();
  // The starting count is measured, since other holders of the root may exist.
  const ULONG alone = DomReferences(rootNode);
  {
    qi_ptr<xmlNode> generic(root.get());
    qi_ptr<xmlElement> element(generic.get());
    ASSERT_TRUE(element.get());
    EXPECT_NE(element.get(), root.get());
    // Each of the two casts made an object of its own with one DOM reference. Both are gone at the
    // end of the block, and the count returns to where it began.
    EXPECT_EQ(DomReferences(rootNode), alone + 2);
  }
  EXPECT_EQ(DomReferences(rootNode), alone);

  // A node handed out by a getter or a list is held by its object only.
  qi_ptr<xmlNode> child = root->firstChild();
  ASSERT_TRUE(child.get());
  // Exactly 1 shows that the reference the DOM call returned was taken over and not added to.
  EXPECT_EQ(DomReferences(child->rawInterface()), 1u);
  qi_ptr<xmlNodeList> children;
  ASSERT_EQ(root->childNodes(children.receive()), 0);
  qi_ptr<xmlNode> text = children->item(1);
  ASSERT_TRUE(text.get());
  EXPECT_EQ(DomReferences(text->rawInterface()), 1u);
  qi_ptr<xmlText> asText(text.get());
  ASSERT_TRUE(asText.get());
  // The cast to text made a second facade object for the same node, hence one more reference.
  EXPECT_EQ(DomReferences(text->rawInterface()), 2u);
}

}  // namespace
