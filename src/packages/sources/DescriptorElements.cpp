/*
 * Decides which descriptor elements apply to a device and turns their contents into texts,
 * attribute maps and paths. ForEachAttribute feeds MatchableAttributes, whose map goes to
 * TargetDevice::Match through matchElement and matchDependency, or to simplifyMatchAttributes
 * through getIndexData. The text helpers build on matchElement, and resolveDescriptorPath climbs
 * the element tree with firstMatchingChildText. Nothing is kept between calls, and without a
 * device the matching functions accept the element.
 */
#include "packages/sources/DescriptorElements.h"

#include "device_config/targeting/DeviceXMLSrc.h"
#include "device_config/targeting/MatchSimplification.h"
#include "device_config/targeting/XmlText.h"
#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/sources/FilePackageSource.h"

namespace {

constexpr const char* kComponent = "XMLPackageSource";

}  // namespace

void ForEachAttribute(qorXML::xmlElement* element,
                      const std::function<void(const std::string& name, const std::string& value)>& visit) {
  if (!element) return;
  // One pointer in the closure, which the function object then holds
  // without an allocation of its own.
  struct Visit {
    const std::function<void(const std::string& name, const std::string& value)>& visit;
    std::string name;
    std::string value;
  } state{visit, {}, {}};
  // The callback reader is tried first; when it answers false, the attribute node map below is
  // walked instead. The two strings in the state are reused from one attribute to the next, so a
  // visitor has to copy what it wants to keep.
  const bool read = qorXML::readAttributes(element, [s = &state](std::string_view utf8Name, std::string_view utf8Value) {
    s->name = NarrowUtf8Text(utf8Name);
    s->value = NarrowUtf8Text(utf8Value);
    s->visit(s->name, s->value);
  });
  if (read) return;
  qorXML::qi_ptr<qorXML::xmlNamedNodeMap> attributes = element->attributes();
  if (!attributes) return;
  const int count = attributes->length();
  for (int i = 0; i < count; ++i) {
    qorXML::qi_ptr<qorXML::xmlNode> attribute = attributes->item(i);
    if (!attribute) continue;
    visit(NodeName(attribute.get()), NodeText(attribute.get()));
  }
}

AttributeMap MatchableAttributes(qorXML::xmlElement* element) {
  AttributeMap attributes;
  ForEachAttribute(element, [&attributes](const std::string& name, const std::string& value) {
    // If a name comes twice, emplace keeps the first value.
    if (isMatchableAttribute(name)) attributes.emplace(name, value);
  });
  return attributes;
}

namespace {

bool MatchAttributes(const TargetDevice* target, qorXML::xmlElement* element, const AttributeMap& attributes,
                     bool log, bool requireAll) {
  std::string reason;
  if (target->Match(attributes, &reason, requireAll)) return true;
  if (log) {
    std::string described = NodeName(element);
    // The element name alone would not tell which package was rejected, so the id is added, as in
    // "library (abc)".
    if (described == "application" || described == "library") {
      described += " (" + AttributeText(element, u"id") + ")";
    }
    LOG_PRINT(kComponent, 20, "\"%s\" %s", described.c_str(), reason.c_str());
  }
  return false;
}

}  // namespace

bool matchElement(const TargetDevice* target, qorXML::xmlElement* element, bool log, bool requireAll) {
  if (!target || !element) return true;
  return MatchAttributes(target, element, MatchableAttributes(element), log, requireAll);
}

bool matchDependency(const TargetDevice* target, qorXML::xmlElement* element) {
  if (!target || !element) return true;
  AttributeMap attributes = MatchableAttributes(element);
  // This changes the local map only; the element keeps its attribute for whoever reads the wanted
  // version.
  attributes.erase("version");
  return MatchAttributes(target, element, attributes, true, false);
}

qorXML::qi_ptr<qorXML::xmlElement> matchedElement(const TargetDevice* target, qorXML::xmlElement* element) {
  if (!element || !matchElement(target, element, true, false)) return {};
  return qorXML::qi_ptr<qorXML::xmlElement>(element);
}

std::string matchedElementText(const TargetDevice* target, qorXML::xmlElement* element) {
  if (!element || !matchElement(target, element, true, false)) return {};
  return NodeText(element);
}

std::string firstMatchingChildText(const TargetDevice* target, qorXML::xmlElement* element, const char16_t* name) {
  // Without a device every child applies: the first one's text.
  if (!target) return FirstChildText(element, name);
  std::string text;
  // Returning true goes on to the next child, false ends the walk. A child that applies but has no
  // text ends it too, so the result can be empty although a later child has text.
  ForEachChildElement(element, name, [&](qorXML::xmlElement* child) {
    if (!matchElement(target, child, false, false)) return true;
    text = NodeText(child);
    return false;
  });
  return text;
}

bool getIndexData(const TargetDevice* target, qorXML::xmlElement* element, AttributeMap* out) {
  if (!element) return false;
  std::string error;
  if (simplifyMatchAttributes(target, MatchableAttributes(element), out, &error)) return true;
  LOG_PRINT(kComponent, 1, "Failed to get index data: element(%s), error(%s)", NodeName(element).c_str(),
            error.c_str());
  return false;
}

// Builds the path from the inside out, putting one folder in front per round until the text is
// absolute or no level is left. For "a.cod" in an element with directory "sub", below a parent
// with directory "C:\pkg", the rounds give "sub\a.cod" and then "C:\pkg\sub\a.cod". An outer
// folder is not consulted once an inner one has made the path absolute.
void resolveDescriptorPath(const FilePackageSource& source, const TargetDevice* target, std::string* path,
                           qorXML::xmlElement* element) {
  std::string resolved = *path;
  qorXML::qi_ptr<qorXML::xmlElement> start(element);
  while (!isAbsolutePath(resolved.c_str()) && start) {
    // The nearest level, from `start` upward, that names a folder.
    std::string directory;
    qorXML::qi_ptr<qorXML::xmlElement> level = start;
    while (level) {
      if (target) {
        directory = firstMatchingChildText(target, level.get(), u"directory");
      } else {
        qorXML::qi_ptr<qorXML::xmlElement> child = FirstChildElement(level.get(), u"directory");
        directory = child ? NodeText(child.get()) : std::string();
      }
      if (!directory.empty()) break;
      level = qorXML::qi_ptr<qorXML::xmlElement>(level->parentNode().get());
    }
    // An empty text here means the climb passed the top and level is null, so the loop must end
    // before level is used below.
    if (directory.empty()) break;
    resolved = directory + "\\" + resolved;
    // The next round starts above the level just used; starting at the same level would add its
    // folder again and again.
    start = qorXML::qi_ptr<qorXML::xmlElement>(level->parentNode().get());
  }
  if (!isAbsolutePath(resolved.c_str())) {
    const std::string& folder = source.GetFolder();
    // GetFolder normally ends in a separator already, so one is added only where it is missing.
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    resolved = separated ? folder + resolved : folder + "\\" + resolved;
  }
  // A path that cannot be made full stays as it was built.
  NormalizePathOrUrl(path, resolved.c_str());
}
