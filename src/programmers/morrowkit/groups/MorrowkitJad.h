#pragma once
// Whole-suite operations on a JAD descriptor's cods and on device module
// groups by name. Cod values of a descriptor are taken under its folder;
// files are written only under the folder the caller chose.

#include <cstdint>

#include "programmers/morrowkit/MorrowkitTypes.h"

// Loads every cod of the descriptor (" %s loaded" on standard output,
// "Could not load: %s" on standard error) and replaces the device's group.
int loaderLoadJad(const char* path, bool loadFlag, MorrowkitProgressCallback progress);
// Saves every cod of the descriptor from the device into the file its
// value names under the descriptor's folder; 8, with nothing written, when
// a value is absolute, has a drive or climbs out with "..".
int loaderSaveJad(const char* path, MorrowkitProgressCallback progress);
// Deletes every cod of the descriptor and its group from the device.
int loaderEraseJad(const char* path, bool forced);
// Saves every module of the named device group into the current folder,
// in a file named after the module made safe, with ".cod".
int loaderSaveModuleGroup(const char* groupName, MorrowkitProgressCallback progress);
// Deletes every module of the named device group, then the group.
int loaderEraseModuleGroup(const char* groupName, bool forced);
