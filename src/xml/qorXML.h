#pragma once
// The XML document facade: everything its users need.

#include "xml/XmlBase.h"
#include "xml/XmlInterfaces.h"
