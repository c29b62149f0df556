/*
 * Trims, compares, cuts and splits text for narrow and UTF-16 strings. The public trimming
 * functions share two templates, so both string types follow the same rules. The functions keep no
 * state between calls, and those that take a text pointer change the text in place without testing
 * it for null.
 */
#include "packages/text/PackageText.h"

#include <algorithm>
#include <cctype>

namespace {

template <class Text, class Char>
void TrimLeft(Text* text, const Char* set) {
  size_t first = text->find_first_not_of(set);
  // A text made up only of characters from the set, or an empty one, ends up empty.
  if (first == Text::npos) {
    text->clear();
  } else {
    text->erase(0, first);
  }
}

template <class Text, class Char>
void TrimRight(Text* text, const Char* set) {
  size_t last = text->find_last_not_of(set);
  if (last == Text::npos) {
    text->clear();
  } else {
    text->erase(last + 1);
  }
}

}  // namespace

void TrimCharsLeft(std::string* text, const char* set) { TrimLeft(text, set); }
void TrimCharsRight(std::string* text, const char* set) { TrimRight(text, set); }
void TrimChars(std::string* text, const char* set) {
  TrimLeft(text, set);
  TrimRight(text, set);
}
void TrimCharsLeft(std::u16string* text, const char16_t* set) { TrimLeft(text, set); }
void TrimCharsRight(std::u16string* text, const char16_t* set) { TrimRight(text, set); }
void TrimChars(std::u16string* text, const char16_t* set) {
  TrimLeft(text, set);
  TrimRight(text, set);
}

void ToLowerInPlace(std::string* text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which bytes above 0x7F could give.
  for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i]));
    int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // The common part is equal, so length decides: "ABC" against "abcd" gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string SubstringFrom(const std::string& text, int index) {
  if (index < 0 || static_cast<size_t>(index) >= text.size()) return std::string();
  return text.substr(static_cast<size_t>(index));
}

std::string SubstringBefore(const std::string& text, const char* separators) {
  size_t position = text.find_first_of(separators);
  if (position == std::string::npos) return std::string();
  if (position == 0) return text;
  return text.substr(0, position);
}

bool SplitQuotedList(const char16_t* list, std::vector<std::u16string>* items) {
  items->clear();
  // A null list is treated as empty and gives false with no items.
  std::u16string rest = list ? list : u"";
  if (rest.empty()) return false;
  while (!rest.empty()) {
    std::u16string item;
    char16_t first = rest[0];
    if (first == u'"' || first == u'\'') {
      // The mark and the comma are searched for together, so commas inside the quotes survive:
      // "a,b",c gives a,b and then c. The search starts at 1 to step over the opening mark.
      std::u16string closing{first, u','};
      size_t end = rest.find(closing, 1);
      if (end == std::u16string::npos) {
        item = rest;
        rest.clear();
      } else {
        item = rest.substr(0, end + 1);
        rest.erase(0, end + 2);
      }
      // An item that does not end with its opening mark keeps that mark; a lone mark becomes an
      // empty item.
      if (item.size() >= 2 && item.back() == first) {
        item = item.substr(1, item.size() - 2);
      } else if (item.size() == 1) {
        item.clear();
      }
    } else {
      size_t comma = rest.find(u',');
      if (comma == std::u16string::npos) {
        item = rest;
        rest.clear();
      } else {
        item = rest.substr(0, comma);
        // A comma at the very end adds no empty item, since nothing is left to loop over: "a,"
        // gives one item, "a,,b" three.
        rest.erase(0, comma + 1);
      }
    }
    items->push_back(item);
  }
  return !items->empty();
}
