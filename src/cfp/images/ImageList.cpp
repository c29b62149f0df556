/*
 * Links caller-owned nodes into a doubly linked list without allocating or freeing anything. Head,
 * tail and count change together in each operation, and an empty list has both ends null. Removal
 * and insertion next to a node first walk the list to prove the node is a member, so they take
 * linear time and ignore strangers. Nodes being added are not checked for membership, so the
 * caller must pass only unlinked ones.
 */
#include "cfp/images/ImageList.h"

namespace QOR_CFP {

void ImageListNode::Init(ImageListNode* node, void* item) {
  if (!node) return;
  node->next = nullptr;
  node->previous = nullptr;
  node->item = item;
}

void ImageList::Init(ImageList* list) {
  if (!list) return;
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
}

void ImageList::PushFront(ImageList* list, ImageListNode* node) {
  if (!list || !node) return;
  node->previous = nullptr;
  node->next = list->head;
  // In an empty list the new node is also the tail.
  if (list->head)
    list->head->previous = node;
  else
    list->tail = node;
  list->head = node;
  ++list->count;
}

void ImageList::PushBack(ImageList* list, ImageListNode* node) {
  if (!list || !node) return;
  node->next = nullptr;
  node->previous = list->tail;
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  ++list->count;
}

void ImageList::PopFront(ImageList* list, ImageListNode** node) {
  // A null list yields a null node, so the caller need only test the result.
  if (!node) return;
  *node = list ? list->head : nullptr;
  if (*node) Remove(list, *node);
}

void ImageList::PopBack(ImageList* list, ImageListNode** node) {
  if (!node) return;
  *node = list ? list->tail : nullptr;
  // Remove searches from the head, so popping the tail walks the whole list.
  if (*node) Remove(list, *node);
}

ImageListNode* ImageList::NodeAt(const ImageList* list, uint32_t index) {
  if (!list) return nullptr;
  ImageListNode* node = list->head;
  // An index at or past the end runs off the last node and gives null.
  for (uint32_t i = 0; node && i < index; ++i) node = node->next;
  return node;
}

int32_t ImageList::IndexOf(const ImageList* list, const ImageListNode* node) {
  if (!list || !node) return -1;
  int32_t index = 0;
  for (const ImageListNode* n = list->head; n; n = n->next, ++index)
    if (n == node) return index;
  return -1;
}

void ImageList::Remove(ImageList* list, ImageListNode* node) {
  // A null list or node also gives -1 here, so this one test covers both.
  if (IndexOf(list, node) < 0) return;
  if (node->previous)
    node->previous->next = node->next;
  else
    list->head = node->next;
  if (node->next)
    node->next->previous = node->previous;
  else
    list->tail = node->previous;
  // Clearing the links lets the node be pushed again; its item is kept.
  node->next = nullptr;
  node->previous = nullptr;
  --list->count;
}

void ImageList::InsertBefore(ImageList* list, ImageListNode* newNode, ImageListNode* node) {
  if (!newNode || newNode == node || IndexOf(list, node) < 0) return;
  // Both links of the new node are set before node->previous is overwritten, since the old
  // neighbour is reached through it.
  newNode->next = node;
  newNode->previous = node->previous;
  if (node->previous)
    node->previous->next = newNode;
  else
    list->head = newNode;
  node->previous = newNode;
  ++list->count;
}

void ImageList::InsertAfter(ImageList* list, ImageListNode* newNode, ImageListNode* node) {
  if (!newNode || newNode == node || IndexOf(list, node) < 0) return;
  newNode->previous = node;
  newNode->next = node->next;
  if (node->next)
    node->next->previous = newNode;
  else
    list->tail = newNode;
  node->next = newNode;
  ++list->count;
}

}  // namespace QOR_CFP
