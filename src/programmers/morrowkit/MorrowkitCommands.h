#pragma once
// The numbered commands of the device's Java VM loader, on the process's
// one link. Each returns 1 without a link and 5 when a frame was not sent
// or no valid reply arrived.

#include <cstdint>
#include <string>
#include <vector>

#include "programmers/morrowkit/MorrowkitTypes.h"

int loaderGetDeviceInfo(MorrowkitDeviceInfo* info);
int loaderGetOSMetrics(uint8_t* buffer, uint32_t capacity, uint32_t* length);
int loaderGetBootromMetrics(uint8_t* buffer, uint32_t capacity, uint32_t* length);
int loaderGetEventLogSize(uint32_t* count);
int loaderGetEventLogEntry(uint16_t index, char* buffer, uint32_t size);
int loaderGetModuleHandles(uint16_t* handles, uint32_t capacity, uint32_t* count);
int loaderGetModuleSiblings(uint16_t handle, uint16_t* handles, uint32_t capacity, uint32_t* count);
int loaderGetModuleInfo(uint16_t handle, MorrowkitModuleInfo* info, bool longForm);
int loaderGetModuleDependencies(uint16_t handle, char* buffer, uint32_t size);
// Cuts a trailing ".cod" off the caller's text before sending it.
int loaderGetModuleHandle(char* name, uint16_t* handle);
int loaderDeleteModule(uint16_t handle, bool forced);
int loaderDeleteAllModules();
int loaderPurgePersistentStore();
int loaderGetModuleGroupHandles(uint16_t* handles, uint32_t capacity, uint32_t* count);
int loaderGetModuleGroupHandle(const char* name, uint16_t* handle);
// The group record's bytes as the device keeps them.
int loaderGetModuleGroup(uint16_t handle, std::vector<uint8_t>* record);
int loaderWriteModuleGroup(const uint8_t* record, uint32_t size);
int loaderDeleteModuleGroup(uint16_t handle);
int loaderSetTime(uint32_t value);
int loaderDebugMode(bool on);
int loaderActivateWAFs(uint32_t mask);
int loaderDeactivateWAFs(uint32_t mask);
int loaderResetToFactory();
// "active", "primary" or "auxiliary" in any case.
int loaderScreenDump(const char* display, MorrowkitScreenInfo* info, uint8_t* buffer, uint32_t capacity,
                     MorrowkitProgressCallback progress);

// Commands no part of the program calls yet.
int loaderSimpleCommand(uint8_t command);                 // 136, 142
int loaderValueCommand(uint8_t command, uint32_t value);  // 137, 140
int loaderSendText(const char* text);                     // 139
int loaderSendFileWithTexts(const char* first, const char* second, const uint8_t* bytes, uint32_t size,
                            MorrowkitProgressCallback progress);  // 138
int loaderReadBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length, MorrowkitProgressCallback progress);  // 146
// Replaces the file only when the whole transfer arrived.
int loaderReceiveFile(const char* path);  // 147

namespace morrowkit {

// One cod's upload (command 103): sub-command 1, or 17 with the load flag;
// progress sees `total` and `doneBefore` plus this cod's bytes.
int UploadCod(const uint8_t* bytes, uint32_t size, bool loadFlag, uint32_t total, uint32_t doneBefore,
              const MorrowkitProgressCallback& progress);
// One sibling's download (command 126) into `bytes`, which keeps its
// room for the next one; empty on failure.
int DownloadModule(uint16_t handle, std::vector<uint8_t>* bytes, const MorrowkitProgressCallback& progress);

}  // namespace morrowkit
