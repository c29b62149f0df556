#pragma once
// The XML document facade: everything its users need.

#include "xml/ChildElements.h"
#include "xml/TextReads.h"
#include "xml/XmlBase.h"
#include "xml/XmlInterfaces.h"
