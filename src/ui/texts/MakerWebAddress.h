#pragma once
// The maker's web address that the "no planned updates" message names: the
// value "MakerWebAddress" of HKEY_LOCAL_MACHINE "Software\Orvanta\Sorvane"
// when present and not empty, else the placeholder below.

#include <string>

inline constexpr const char* kDefaultMakerWebAddress = "https://www.driftwhale.example/";

std::string GetMakerWebAddress();
