#pragma once
// Doubly linked list of nodes that each carry one item pointer. Neither the
// list nor the nodes own the items; nodes belong to whoever made them.

#include <cstdint>

namespace QOR_CFP {

struct ImageListNode {
  ImageListNode* next;
  ImageListNode* previous;
  void* item;

  static void Init(ImageListNode* node, void* item);
};

struct ImageList {
  ImageListNode* head;
  ImageListNode* tail;
  uint32_t count;

  static void Init(ImageList* list);
  static void PushFront(ImageList* list, ImageListNode* node);
  static void PushBack(ImageList* list, ImageListNode* node);
  // Hands out the unlinked node, or null when the list is empty.
  static void PopFront(ImageList* list, ImageListNode** node);
  static void PopBack(ImageList* list, ImageListNode** node);
  // The node at a 0-based position, or null.
  static ImageListNode* NodeAt(const ImageList* list, uint32_t index);
  // Position of the node, or -1.
  static int32_t IndexOf(const ImageList* list, const ImageListNode* node);
  // These act only on a node found in this list.
  static void Remove(ImageList* list, ImageListNode* node);
  static void InsertBefore(ImageList* list, ImageListNode* newNode, ImageListNode* node);
  static void InsertAfter(ImageList* list, ImageListNode* newNode, ImageListNode* node);

  static ImageListNode* GetHead(const ImageList* list) { return list->head; }
  static ImageListNode* GetTail(const ImageList* list) { return list->tail; }
  static uint32_t GetCount(const ImageList* list) { return list->count; }
  static void SetCount(ImageList* list, uint32_t count) { list->count = count; }
};

}  // namespace QOR_CFP
