/*
 * The scripted session of the serial library stand-in: what Open,
 * ReadConfiguration, Load and Touch answer and which callbacks they fire
 * on the library's worker, what GetInfo, CheckLoad and ListDeviceImages
 * answer, and a journal of the calls. Control exports are in the .c file.
 */
#ifndef FAKE_FLINTMARK_SCRIPT_H
#define FAKE_FLINTMARK_SCRIPT_H

#include "flintmark/FlintmarkAbi.h"

void ScriptSetHost(const FlintmarkHostCallbacks* host);

FlintmarkBool ScriptedOpen(int32_t port, const char* password, FlintmarkBool keepTrying, FlintmarkBool read);
void ScriptedTouch(void);
uint32_t ScriptedGetInfo(int32_t selector);
void ScriptedLoad(const LoadListEntry* list, uint32_t fileSectors, uint32_t appSectors, uint32_t blocks1K,
                  uint32_t blocks4K, uint32_t thunkSectors, FlintmarkBool keep);
void ScriptedSetLoadOptions(FlintmarkBool wipeFiles, FlintmarkBool wipeApps, const LoadListEntry* removal);
FlintmarkBool ScriptedClose(void);
FlintmarkBool ScriptedCheckLoad(FlintmarkBool empty, const LoadListEntry* load, const LoadListEntry* removal,
                                uint32_t* flash, uint32_t* thunk, uint32_t* id,
                                const FlintmarkMessageArgument** args, FlintmarkBool keep);
FlintmarkBool ScriptedReadConfiguration(void);
DeviceImageInfo** ScriptedListDeviceImages(void);
/* Counts a record the host is to release (FakeFlintmarkInfosAlive). */
void FakeNoteRecordMade(void);

#endif
