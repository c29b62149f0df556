#pragma once
// Operations on the elements of an ".alx" descriptor: whether an element
// applies to the target device, its index data, the text of the first
// child that applies, and the absolute path of a file text from the
// "directory" elements around it.

#include <functional>
#include <string>

#include "device_config/targeting/TargetDevice.h"
#include "xml/qorXML.h"

class FilePackageSource;

// Calls visit(name, value) for each attribute of the element, in order.
void ForEachAttribute(qorXML::xmlElement* element,
                      const std::function<void(const std::string& name, const std::string& value)>& visit);
// Attributes of the element that take part in device matching.
AttributeMap MatchableAttributes(qorXML::xmlElement* element);

// True without a device or element. With `log`, a mismatch is logged with
// the element's name (and id for packages) and the reason.
bool matchElement(const TargetDevice* target, qorXML::xmlElement* element, bool log, bool requireAll);
// matchElement (logged, not strict) for a "requires" element, whose
// "version" names the version of the package it needs, not a device
// requirement.
bool matchDependency(const TargetDevice* target, qorXML::xmlElement* element);
// The element when it applies (a mismatch is logged), else empty.
qorXML::qi_ptr<qorXML::xmlElement> matchedElement(const TargetDevice* target, qorXML::xmlElement* element);
// The element's text when it applies (a mismatch is logged), else empty.
std::string matchedElementText(const TargetDevice* target, qorXML::xmlElement* element);
// The text of the first child of that name that applies, unlogged; empty
// when none does.
std::string firstMatchingChildText(const TargetDevice* target, qorXML::xmlElement* element, const char16_t* name);
// The element's matchable attributes simplified against the device; false
// (logged) when they cannot be.
bool getIndexData(const TargetDevice* target, qorXML::xmlElement* element, AttributeMap* out);
// Makes `path` absolute from the "directory" texts of the element and its
// ancestors (inner ones last), else the descriptor's folder, and
// normalises it.
void resolveDescriptorPath(const FilePackageSource& source, const TargetDevice* target, std::string* path,
                           qorXML::xmlElement* element);
