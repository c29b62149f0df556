#pragma once
// The names that fault lines give for the plug-in's object operations
// (its exports are named in the plug-in interface header).

inline constexpr const char* kOpAttach = "attach";
inline constexpr const char* kOpDetach = "detach";
inline constexpr const char* kOpCheckOSImage = "checkOSImage";
inline constexpr const char* kOpClaimsDevice = "claimsDevice";
inline constexpr const char* kOpGetIdentity = "getIdentity";
inline constexpr const char* kOpLoadOS = "loadOS";
inline constexpr const char* kOpSetImage = "setImage";
inline constexpr const char* kOpIsValid = "isValid";
inline constexpr const char* kOpGetHardwareId = "getHardwareId";
inline constexpr const char* kOpGetImageSize = "getImageSize";
inline constexpr const char* kOpGetKind5Value = "getKind5Value";
inline constexpr const char* kOpGetVersion = "getVersion";
