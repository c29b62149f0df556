/*
 * Checks a doubly linked list whose nodes belong to the caller: the list functions relink them,
 * and each node carries a pointer to its item. After changes a helper walks the list and verifies
 * the links in both directions, the tail and the count, so a half-updated link shows up even if
 * the order looks right. Lists and nodes have to be initialised before use.
 */
#include "cfp/images/ImageList.h"

#include <gtest/gtest.h>

#include <vector>

using namespace QOR_CFP;

namespace {

class ImageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageList::Init(&list_);
    ImageList::Init(&other_);
    for (int i = 0; i < 6; ++i) ImageListNode::Init(&nodes_[i], &items_[i]);
  }

  // Items in order from the head, checked against the links both ways.
  std::vector<int> Items(const ImageList& list) {
    // The loop updates previous before n moves on, so at the end it holds the last node, or null
    // for an empty list, which the tail must equal.
    std::vector<int> out;
    const ImageListNode* previous = nullptr;
    for (const ImageListNode* n = list.head; n; previous = n, n = n->next) {
      EXPECT_EQ(n->previous, previous);
      out.push_back(*static_cast<int*>(n->item));
    }
    EXPECT_EQ(list.tail, previous);
    EXPECT_EQ(list.count, out.size());
    return out;
  }

  ImageList list_, other_;
  ImageListNode nodes_[6];
  int items_[6] = {0, 1, 2, 3, 4, 5};
};

TEST_F(ImageListTest, PushPopAndPositions) {
  ImageList::PushBack(&list_, &nodes_[1]);
  ImageList::PushFront(&list_, &nodes_[0]);
  ImageList::PushBack(&list_, &nodes_[2]);
  EXPECT_EQ(Items(list_), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ImageList::NodeAt(&list_, 1), &nodes_[1]);
  EXPECT_EQ(ImageList::NodeAt(&list_, 3), nullptr);
  EXPECT_EQ(ImageList::NodeAt(nullptr, 0), nullptr);
  EXPECT_EQ(ImageList::IndexOf(&list_, &nodes_[2]), 2);
  EXPECT_EQ(ImageList::IndexOf(&list_, &nodes_[3]), -1);
  EXPECT_EQ(ImageList::IndexOf(nullptr, &nodes_[0]), -1);

  // Popping hands the node back through the pointer and clears its links, so it can be used again
  // without leading into the old list.
  ImageListNode* popped = nullptr;
  ImageList::PopFront(&list_, &popped);
  EXPECT_EQ(popped, &nodes_[0]);
  EXPECT_EQ(popped->next, nullptr);
  ImageList::PopBack(&list_, &popped);
  EXPECT_EQ(popped, &nodes_[2]);
  EXPECT_EQ(popped->previous, nullptr);
  EXPECT_EQ(Items(list_), (std::vector<int>{1}));
  ImageList::PopBack(&list_, &popped);
  EXPECT_EQ(Items(list_), (std::vector<int>{}));
  // popped still holds the last node here, so the null shows that popping an empty list writes the
  // result too.
  ImageList::PopFront(&list_, &popped);
  EXPECT_EQ(popped, nullptr);
}

TEST_F(ImageListTest, InsertAndRemoveOnlyActOnNodesOfTheList) {
  ImageList::PushBack(&list_, &nodes_[1]);
  ImageList::PushBack(&list_, &nodes_[2]);
  ImageList::PushBack(&other_, &nodes_[5]);

  ImageList::InsertBefore(&list_, &nodes_[0], &nodes_[1]);  // new head
  ImageList::InsertAfter(&list_, &nodes_[3], &nodes_[2]);   // new tail
  ImageList::InsertAfter(&list_, &nodes_[4], &nodes_[1]);   // middle
  EXPECT_EQ(Items(list_), (std::vector<int>{0, 1, 4, 2, 3}));
  EXPECT_EQ(ImageList::GetHead(&list_), &nodes_[0]);
  EXPECT_EQ(ImageList::GetTail(&list_), &nodes_[3]);

  ImageList::Remove(&list_, &nodes_[5]);  // belongs to the other list
  // The anchor nodes_[5] is linked into the other list. Inserting next to it through list_ has to
  // leave both lists unchanged.
  ImageListNode stray;
  ImageListNode::Init(&stray, nullptr);
  ImageList::InsertBefore(&list_, &stray, &nodes_[5]);
  ImageList::InsertAfter(&list_, &stray, &nodes_[5]);
  ImageList::Remove(nullptr, &nodes_[1]);
  EXPECT_EQ(Items(list_), (std::vector<int>{0, 1, 4, 2, 3}));
  EXPECT_EQ(Items(other_), (std::vector<int>{5}));

  // Head, tail and middle node in turn, since each case mends different links.
  ImageList::Remove(&list_, &nodes_[0]);
  ImageList::Remove(&list_, &nodes_[3]);
  ImageList::Remove(&list_, &nodes_[4]);
  EXPECT_EQ(Items(list_), (std::vector<int>{1, 2}));
  EXPECT_EQ(nodes_[4].next, nullptr);
  EXPECT_EQ(nodes_[4].previous, nullptr);
}

}  // namespace
