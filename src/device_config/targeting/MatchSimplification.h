#pragma once
// Reducing match attributes to what still has to be decided, for a target
// device or for no device at all, and combining the attribute sets of
// related catalogue elements. For a device of any vendor ("_vendorID" -1)
// the vendor stays open; without a device every matchable attribute does.
// Each returns false with a message on failure (the message is written
// only then).

#include <string>

#include "device_config/targeting/TargetDevice.h"

bool simplifyMatchAttributes(const TargetDevice* target, const AttributeMap& attributes, AttributeMap* out,
                             std::string* message);
// The set as one "_match" expression text.
bool getMatchExpression(const TargetDevice* target, const AttributeMap& attributes, std::string* text,
                        std::string* message);
bool mergeMatchAttribute(const TargetDevice* target, const AttributeMap& first, const AttributeMap& second,
                         AttributeMap* out, std::string* message);
