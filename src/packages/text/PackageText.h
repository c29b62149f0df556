#pragma once
// Text helpers of the package sources and providers: trimming a set of
// characters, case-blind handling of narrow text, substrings, and lists
// of comma-separated items that may be quoted.

#include <string>
#include <vector>

// The white-space set the callers pass.
inline constexpr const char* kWhiteSpace = "\f\n\r\t\v ";
inline constexpr const char16_t* kWhiteSpaceW = u"\f\n\r\t\v ";

void TrimCharsLeft(std::string* text, const char* set);
void TrimCharsRight(std::string* text, const char* set);
void TrimChars(std::string* text, const char* set);
void TrimCharsLeft(std::u16string* text, const char16_t* set);
void TrimCharsRight(std::u16string* text, const char16_t* set);
void TrimChars(std::u16string* text, const char16_t* set);

void ToLowerInPlace(std::string* text);
// -1, 0 or 1 over the lower-case forms; a text that ends first is lower.
int CompareNoCase(const std::string& a, const std::string& b);

// From the index to the end; empty for an index outside the text.
std::string SubstringFrom(const std::string& text, int index);
// Before the first separator; the whole text when the separator comes
// first, empty when none occurs.
std::string SubstringBefore(const std::string& text, const char* separators);

// Items separated by "," ; an item beginning with a quotation mark or an
// apostrophe runs to that character followed by a comma and loses the
// enclosing pair. True when at least one item was found.
bool SplitQuotedList(const char16_t* list, std::vector<std::u16string>* items);
