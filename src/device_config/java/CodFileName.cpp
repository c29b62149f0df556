/*
 * Compares the text from the last dot on: "app.v2" becomes "app.v2.cod", "APP.COD" stays.
 */
#include "device_config/java/CodFileName.h"

#include <strings.h>

#include <cstring>

const char* ensureCodExtension(const char* name, std::string* text) {
  if (name) {
    const char* dot = std::strrchr(name, '.');
    *text = name;
    if (!dot || strcasecmp(dot, ".cod") != 0) *text += ".cod";
  }
  return text->c_str();
}
