#pragma once
// Keeps the vendor list (Vendor.xml) and the device list (Device.xml)
// current from their download servers: each is downloaded into a private
// temporary file beside the installed one and installed by rename only when
// it is a list of its kind whose version is newer than the installed one.

#include <cstdint>
#include <string>

// Bits of the result of downloadVendorAndDeviceXML; 0 when all went well.
inline constexpr int32_t kVendorListNotDownloaded = 0x01;
inline constexpr int32_t kDeviceListNotDownloaded = 0x02;
inline constexpr int32_t kVendorListNotInstalled = 0x04;
inline constexpr int32_t kDeviceListNotInstalled = 0x08;
inline constexpr int32_t kListVersionUnreadable = 0x10;

// HKLM "Software\Orvanta\Sorvane" "_DeviceListURL": the device list's
// address when set (the vendor list is the web service's, "_WevonURL").
inline constexpr const char* kDeviceListSetting = "_DeviceListURL";
inline constexpr const char* kDefaultDeviceListUrl = "https://www.orvanta.com/Desktop/Download/XML/Device.xml";

// Target folder null: the Common Files folder's "Orvanta\Sorvane". Force:
// an installed list of version "0.0.0.0" is compared like any other. COM
// must be initialised on the thread. Credential prompts go over the owner
// window the front end registered (platform::SetPromptOwnerWindow); with
// none, nobody is asked.
int32_t downloadVendorAndDeviceXML(const char* targetFolder, bool force);

// The whole file up to its first NUL; empty on any failure.
void readWholeFile(const char* path, std::string& text);
// The attribute of the first element of that name in the XML text.
bool getXmlElementAttribute(const std::string& xml, const char* element, const char* attribute, std::string& text);
