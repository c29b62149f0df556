/*
 * Turns a hardware-version class number into a fixed-width name by searching a constant table from
 * the top, with a blank string for a number that has no row. The strings are constants, so a
 * caller may keep the returned pointer and must not free it.
 */
#include "cfp/model/hwversion/HWVClassNames.h"

namespace QOR_CFP {
namespace {

struct ClassName {
  uint8_t id;
  const char* name;
};

constexpr ClassName kNames[] = {
    {0x01, "Board Revision      "}, {0x02, "CPU Version         "}, {0x03, "SW Compatibility    "},
    {0x04, "POP Revision        "}, {0x07, "Power Mgt Hardware  "}, {0x08, "Audio Hardware      "},
    {0x09, "Camera              "}, {0x0A, "Battery Door        "}, {0x0B, "POP Security        "},
    {0x0C, "GPS                 "}, {0x0D, "ROM MASK Version    "}, {0x0E, "RAMImage Compat     "},
    {0x11, "LCD                 "}, {0x12, "Plastics Type       "}, {0x14, "Smart Card Reader   "},
    {0x15, "Trackball           "}, {0x16, "Touchscreen Dome    "}, {0x17, "CDMA Hardware       "},
    {0x18, "VClick Hardware     "}, {0x31, "DTR Hack            "}, {0x32, "RF TX Level         "},
    {0x33, "Backlight           "}, {0x34, "Bluetooth Test      "}, {0x35, "Power Class 4       "},
    {0x36, "Flash               "}, {0x37, "Hearing Aid Compat  "}, {0x38, "WLAN Hardware       "},
    {0x39, "DOCOMO              "}, {0x3A, "Evolved EDGE        "}, {0x3B, "WCDMA Band supported"},
    {0x3C, "WTE supported       "}, {0x3D, "GPS Antenna version "}, {0x3E, "GSM                 "},
    {0x3F, "AWS                 "}, {0x41, "BSIS support        "}, {0x42, "Device variant      "},
    {0x43, "Charger Hardware    "}, {0x44, "Power Seq Compat    "},
};

// A row added or dropped must change this count too, or the build stops; nothing here checks the
// width of the names.
static_assert(sizeof kNames / sizeof kNames[0] == 38);

}  // namespace

const char* GetHWVClassName(uint8_t hwvClass) {
  for (const auto& row : kNames)
    if (row.id == hwvClass) return row.name;
  // As wide as a real name, so printed columns stay aligned for a class such as 0x05.
  return "                    ";
}

}  // namespace QOR_CFP
