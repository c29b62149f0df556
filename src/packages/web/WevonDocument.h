#pragma once
// The web client's view of one XML document on the platform's DOM: loading
// text with its parse error, finding elements by exact tag in document
// order, and reading attributes, texts and child names.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/msxml/MsXml.h"

class WevonDocument {
 public:
  // False when no document can be made (COM not initialised on the thread).
  bool Create();
  // False when the text is not well-formed; the parse error is kept.
  bool Load(const std::u16string& text);

  int32_t ErrorCode() const { return errorCode_; }
  int32_t ErrorLine() const { return errorLine_; }
  int32_t ErrorColumn() const { return errorColumn_; }
  const std::string& ErrorReason() const { return errorReason_; }

  // The elements of a tag in document order; the first, or null.
  std::vector<win::ComPtr<IXMLDOMElement>> Elements(const char16_t* tag) const;
  win::ComPtr<IXMLDOMElement> First(const char16_t* tag) const;
  // The serialization and the tag of the root element.
  std::u16string RootXml() const;
  std::u16string RootName() const;

  static bool Attribute(IXMLDOMElement* element, const char16_t* name, std::u16string& value);
  static std::u16string Text(IXMLDOMNode* node);
  static std::u16string Name(IXMLDOMNode* node);
  static std::vector<win::ComPtr<IXMLDOMNode>> Children(IXMLDOMNode* node);

 private:
  win::ComPtr<IXMLDOMDocument> document_;
  int32_t errorCode_ = 0;
  int32_t errorLine_ = 0;
  int32_t errorColumn_ = 0;
  std::string errorReason_;
};
