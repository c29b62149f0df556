#include "platform/msxml/PlainElementWriter.h"

#include <libxml/parserInternals.h>

namespace platform::msxml {

namespace {

bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point of the well-formed UTF-8 sequence at p (of `used` bytes),
// or false.
bool DecodeAt(const xmlChar* p, uint32_t* c, int* used) {
  const uint32_t b = p[0];
  int extra;
  uint32_t value;
  if (b < 0x80) {
    *c = b;
    *used = 1;
    return true;
  }
  if (b >= 0xC2 && b < 0xE0) {
    extra = 1;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    extra = 2;
    value = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF5) {
    extra = 3;
    value = b & 0x07;
  } else {
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
    value = (value << 6) | (p[i] & 0x3F);
  }
  if ((extra == 2 && value < 0x800) || (extra == 3 && (value < 0x10000 || value > 0x10FFFF))) return false;
  *c = value;
  *used = extra + 1;
  return true;
}

// Text every character of which libxml2 writes without complaint.
bool IsCleanText(const xmlChar* text) {
  if (!text) return true;
  for (const xmlChar* p = text; *p;) {
    // ASCII, nearly all of it, without the decoder.
    if (*p < 0x80) {
      if (*p < 0x20 && *p != 0x9 && *p != 0xA && *p != 0xD) return false;
      ++p;
      continue;
    }
    uint32_t c = 0;
    int used = 1;
    if (!DecodeAt(p, &c, &used) || !IsXmlChar(c)) return false;
    p += used;
  }
  return true;
}

// Elements without namespaces, attributes of one text or none, and text
// nodes: what this writer knows. Everything else is libxml2's to write.
bool IsPlainTree(xmlNodePtr top) {
  xmlNodePtr node = top;
  for (;;) {
    if (node->type == XML_ELEMENT_NODE) {
      if (node->ns || node->nsDef || !node->name) return false;
      for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (a->ns || !a->name) return false;
        const xmlNode* value = a->children;
        if (value && (value->next || value->type != XML_TEXT_NODE || value->name != xmlStringText ||
                      !IsCleanText(value->content)))
          return false;
      }
      if (node->children) {
        node = node->children;
        continue;
      }
    } else if (node->type != XML_TEXT_NODE || node->name != xmlStringText || !IsCleanText(node->content)) {
      return false;
    }
    while (node != top && !node->next) node = node->parent;
    if (node == top) return true;
    node = node->next;
  }
}

void HexReference(std::string& out, uint32_t c) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kDigits[c & 0xF];
    c >>= 4;
  } while (c);
  out += "&#x";
  while (n) out += digits[--n];
  out += ';';
}

// libxml2's escaping of text content: the markup characters and CR as
// references, every other byte as it is.
void WriteText(std::string& out, const xmlChar* text) {
  if (!text) return;
  const char* p = reinterpret_cast<const char*>(text);
  for (;;) {
    // The run of bytes written as they are.
    const char* run = p;
    while (*p && *p != '<' && *p != '>' && *p != '&' && *p != '\r') ++p;
    out.append(run, static_cast<size_t>(p - run));
    switch (*p) {
      case '\0': return;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += "&#13;"; break;
    }
    ++p;
  }
}

// Whether an attribute byte is written as it is.
bool IsPlainAttributeByte(unsigned char b, bool documentHasEncoding) {
  switch (b) {
    case '\n': case '\r': case '\t': case '"': case '<': case '>': case '&': return false;
    default: return b < 0x80 || documentHasEncoding;
  }
}

// libxml2's escaping of an attribute value: the markup characters and the
// quote, TAB, LF and CR as references, and beyond ASCII references unless
// the document names its encoding.
void WriteAttributeText(std::string& out, const xmlChar* text, bool documentHasEncoding) {
  if (!text) return;
  for (const xmlChar* p = text; *p;) {
    const xmlChar* run = p;
    while (*p && IsPlainAttributeByte(*p, documentHasEncoding)) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    switch (*p) {
      case '\0': return;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: {
        uint32_t c = 0;
        int used = 1;
        DecodeAt(p, &c, &used);
        HexReference(out, c);
        p += used;
        continue;
      }
    }
    ++p;
  }
}

void OpenTag(std::string& out, xmlNodePtr element) {
  out += '<';
  out += reinterpret_cast<const char*>(element->name);
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    out += ' ';
    out += reinterpret_cast<const char*>(a->name);
    out += "=\"";
    if (a->children) WriteAttributeText(out, a->children->content, a->doc && a->doc->encoding);
    out += '"';
  }
  out += element->children ? ">" : "/>";
}

void CloseTag(std::string& out, xmlNodePtr element) {
  if (!element->children) return;
  out += "</";
  out += reinterpret_cast<const char*>(element->name);
  out += '>';
}

}  // namespace

bool WritePlainElement(xmlNodePtr element, std::string& out) {
  if (!element || element->type != XML_ELEMENT_NODE || !IsPlainTree(element)) return false;
  xmlNodePtr node = element;
  for (;;) {
    if (node->type == XML_ELEMENT_NODE) {
      OpenTag(out, node);
      if (node->children) {
        node = node->children;
        continue;
      }
    } else {
      WriteText(out, node->content);
    }
    // Up past the last children, closing their elements.
    while (node != element && !node->next) {
      node = node->parent;
      CloseTag(out, node);
    }
    if (node == element) return true;
    node = node->next;
  }
}

}  // namespace platform::msxml
