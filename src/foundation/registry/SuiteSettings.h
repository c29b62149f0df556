#pragma once
// Per-user settings of the desktop suite's synchronisation component,
// globally (the suite key) and for the current device (a key named after
// its PIN below "PINData" beside the suite key), plus a few neighbouring
// switches. Process-wide state, used from one thread.

#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"

// Suite key path; default "Software\Orvanta\Driftwhale\Synchronize".
const char* GetSuiteKeyPath();
// Replaces the path; a null path or one of 260 characters or more is
// refused (false) and the old path kept.
bool SetSuiteKeyPath(const char* path);
void CopySuiteKeyPath(char* buffer, size_t size);

DWORD ReadSuiteDword(const char* name, int* found);
// 1 when the value was written, else 0.
int WriteSuiteDword(const char* name, DWORD value);
int ReadSuiteString(const char* name, char* buffer, DWORD bufferBytes, int* found);
int WriteSuiteString(const char* name, const char* text);
bool DeleteSuiteValue(const char* name);

void SetDevice(DWORD pin, DWORD type);
bool LoadDevice(char* pinText, size_t pinTextSize, DWORD* pin, DWORD* type);
bool LoadDevice(std::string* pinText);
bool LoadDevice(char* pinText, size_t pinTextSize);
DWORD GetDevicePin();
void BuildDeviceKeyPath();
bool GetDeviceKeyPath(std::string* path);

bool ReadDeviceSetting(const char* name, std::string* text, DWORD* number);
bool WriteDeviceSetting(const char* name, const char* text, const DWORD* number);
bool DeleteDeviceSetting(const char* name);
DWORD ReadRestoredFlags(bool* found);
bool SetRestoredFlags(DWORD bits);
bool ClearRestoredFlags(DWORD bits);

bool IsOstDisabled();
bool DisableOst();
bool IsAdminVorqAccessEnabled();
bool IsTunewickInstalled();

// Forgets the current device (tests and a new run).
void ResetSuiteSettings();
