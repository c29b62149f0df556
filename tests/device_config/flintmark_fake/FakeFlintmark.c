/*
 * A stand-in for the serial programmer library under its real name, built
 * in variants (see CMakeLists.txt). Control exports let a test script what
 * GetImageFileInfo answers, count the records freed, and fire the host
 * callbacks from a thread of the library's own.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "FakeFlintmarkScript.h"
#include "flintmark/FlintmarkAbi.h"

#define EXPORT __attribute__((visibility("default")))

static FlintmarkHostCallbacks g_host;
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

static char g_imageName[256];
static int g_imageAnswers;
static uint32_t g_versionLow, g_versionHigh, g_size, g_hardwareId;
static int g_frees;
static int g_infosAlive;
static char g_password[64];
static int g_passwordWasNull;

static FlintmarkBool CheckInterface(uint32_t reserved, uint32_t version, uint32_t apiTag, uint32_t callbackTag) {
#ifdef FAKE_REFUSE_CHECK
  (void)reserved, (void)version, (void)apiTag, (void)callbackTag;
  return 0;
#else
  return reserved == 0 && version == FLINTMARK_INTERFACE_VERSION && apiTag == FLINTMARK_API_TABLE_TAG &&
         callbackTag == FLINTMARK_CALLBACK_TABLE_TAG;
#endif
}

/* The operations a session test scripts are Scripted* (FakeFlintmarkScript.c). */
static const ConfigurationEntry* GetResult(void) { return NULL; }
static void LoadFileSystem(const char* name) { (void)name; }
static void SaveFileSystem(const char* name) { (void)name; }

static ImageFileInfo* GetImageFileInfo(const char* fileName, FlintmarkBool keepRelocations) {
  (void)keepRelocations;
  pthread_mutex_lock(&g_lock);
  ImageFileInfo* info = NULL;
  if (fileName && g_imageAnswers) {
    info = calloc(1, sizeof *info);
    info->name = strdup(g_imageName);
    info->versionLow = g_versionLow;
    info->versionHigh = g_versionHigh;
    info->size = g_size;
    info->hardwareId = g_hardwareId;
    ++g_infosAlive;
  }
  pthread_mutex_unlock(&g_lock);
  return info;
}

void FakeNoteRecordMade(void) {
  pthread_mutex_lock(&g_lock);
  ++g_infosAlive;
  pthread_mutex_unlock(&g_lock);
}

static void FreeImageFileInfo(ImageFileInfo* info) {
  if (!info) return;
  pthread_mutex_lock(&g_lock);
  ++g_frees;
  --g_infosAlive;
  pthread_mutex_unlock(&g_lock);
  free(info->furtherHardwareIds);
  free(info->name);
  free(info);
}

static uint32_t GetLoadSize(FlintmarkBool empty, const LoadListEntry* load, const LoadListEntry* removal,
                            uint32_t* id, const FlintmarkMessageArgument** args, FlintmarkBool keep) {
  (void)empty, (void)load, (void)removal, (void)id, (void)args, (void)keep;
  return 0;
}
static FlintmarkBool SendCommandZ(void) { return 0; }
static FlintmarkBool ReadDeviceBlock(uint8_t* valid, uint32_t* value) {
  (void)valid, (void)value;
  return 0;
}

/* Without Start, the same entry is there under another name. */
#ifdef FAKE_NO_START
#define START_NAME StartUnderAnotherName
#else
#define START_NAME Start
#endif

EXPORT FlintmarkBool START_NAME(const FlintmarkHostCallbacks* callbacks, FlintmarkApi* api) {
  g_host = *callbacks;
  ScriptSetHost(&g_host);
  (void)CheckInterface;
  FlintmarkApi table = {
#ifdef FAKE_NULL_CHECK
      NULL,
#else
      CheckInterface,
#endif
      ScriptedOpen, ScriptedTouch, ScriptedGetInfo, ScriptedLoad, ScriptedSetLoadOptions, GetResult, ScriptedClose,
      LoadFileSystem, SaveFileSystem, GetImageFileInfo, FreeImageFileInfo, GetLoadSize, ScriptedCheckLoad,
      ScriptedReadConfiguration, SendCommandZ, ReadDeviceBlock, ScriptedListDeviceImages};
  *api = table;
#ifdef FAKE_START_FALSE
  return 0;
#else
  return 1;
#endif
}

/* Control exports. */

/* A null name makes GetImageFileInfo answer null. */
EXPORT void FakeFlintmarkSetImageInfo(const char* name, uint32_t versionLow, uint32_t versionHigh, uint32_t size,
                                      uint32_t hardwareId) {
  pthread_mutex_lock(&g_lock);
  g_imageAnswers = name != NULL;
  if (name) {
    strncpy(g_imageName, name, sizeof g_imageName - 1);
    g_imageName[sizeof g_imageName - 1] = 0;
  }
  g_versionLow = versionLow;
  g_versionHigh = versionHigh;
  g_size = size;
  g_hardwareId = hardwareId;
  pthread_mutex_unlock(&g_lock);
}

EXPORT int FakeFlintmarkFreeCount(void) {
  pthread_mutex_lock(&g_lock);
  int frees = g_frees;
  pthread_mutex_unlock(&g_lock);
  return frees;
}

EXPORT int FakeFlintmarkInfosAlive(void) {
  pthread_mutex_lock(&g_lock);
  int alive = g_infosAlive;
  pthread_mutex_unlock(&g_lock);
  return alive;
}

static const char* const g_progressText = "app.dll";
static FlintmarkMessageArgument g_progressArguments[2];
static pid_t g_callbackThread;

static void* FireAll(void* unused) {
  (void)unused;
  g_callbackThread = (pid_t)syscall(SYS_gettid);
  g_progressArguments[0] = (FlintmarkMessageArgument)g_progressText;
  g_progressArguments[1] = 7;
  /* Table order; the host leaves OnFileSystemDone null. */
  if (g_host.OnStatus) g_host.OnStatus(1);
  if (g_host.OnIdle) g_host.OnIdle();
  if (g_host.OnProgress) g_host.OnProgress(0x40000017u, g_progressArguments, 50, 25);
  if (g_host.OnOpenDone) g_host.OnOpenDone(0, NULL);
  if (g_host.OnLoadDone) g_host.OnLoadDone(0xc000002fu, NULL);
  if (g_host.OnTouchDone) g_host.OnTouchDone(0xc000002cu, g_progressArguments);
  if (g_host.OnFileSystemDone) g_host.OnFileSystemDone(0, NULL);
  if (g_host.GetPassword) {
    const char* password = g_host.GetPassword(3);
    g_passwordWasNull = password == NULL;
    g_password[0] = 0;
    if (password) {
      strncpy(g_password, password, sizeof g_password - 1);
      g_password[sizeof g_password - 1] = 0;
    }
  }
  if (g_host.OnConfigurationDone) g_host.OnConfigurationDone(0xc0000028u, g_progressArguments);
  return NULL;
}

/* Fires every callback the host set, in table order, on a new thread and
 * waits for it; returns that thread's id. */
EXPORT long FakeFlintmarkFireCallbacks(void) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, FireAll, NULL) != 0) return -1;
  pthread_join(thread, NULL);
  return (long)g_callbackThread;
}

/* What the last GetPassword answered: null, or a copy of the text. */
EXPORT const char* FakeFlintmarkLastPassword(void) { return g_passwordWasNull ? NULL : g_password; }

/* Whether the host set the file-system callback. */
EXPORT int FakeFlintmarkHasFileSystemCallback(void) { return g_host.OnFileSystemDone != NULL; }
