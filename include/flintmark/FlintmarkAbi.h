#ifndef FLINTMARK_FLINTMARK_ABI_H
#define FLINTMARK_FLINTMARK_ABI_H
/*
 * The binary interface of the serial programmer library Flintmark: its one
 * export Start, the table of host callbacks it is given and the table of
 * library functions it fills. Host and library both compile against this
 * header, so it is plain C.
 *
 * On 64 bits the tables are arrays of pointers (18 and 9 entries), but
 * CheckInterface is still called with the historic sizes 72 and 36: they
 * are version tags, not sizeof values. Message arguments are pointer-sized
 * so a text insert can be passed as its address.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FLINTMARK_INTERFACE_VERSION 13
/* The tags CheckInterface expects for the two tables. */
#define FLINTMARK_API_TABLE_TAG 72
#define FLINTMARK_CALLBACK_TABLE_TAG 36
#define FLINTMARK_API_ENTRY_COUNT 18
#define FLINTMARK_CALLBACK_ENTRY_COUNT 9

/* Booleans across the interface are 32-bit: 0 false, anything else true. */
typedef int32_t FlintmarkBool;

/*
 * One argument of a message, in the order the arguments were added: the
 * address of a zero-terminated text for a text insert, the value itself for
 * a number. Message id 0 with a null array means success.
 */
typedef uintptr_t FlintmarkMessageArgument;

/* Input of Load, GetLoadSize, CheckLoad and SetLoadOptions (host-owned). A
 * null name ends the list. */
typedef struct LoadListEntry {
  const char* name;
  uint32_t value1; /* copied, never read */
  uint32_t value2; /* copied, never read */
} LoadListEntry;

/* The configuration result list (library-owned); an all-zero entry ends it. */
typedef struct ConfigurationEntry {
  const char* name;
  uint32_t versionLow;
  uint32_t versionHigh;
} ConfigurationEntry;

/*
 * Versions are four 16-bit parts in two words, least significant part
 * first: versionHigh >> 16 is the first (most significant) part.
 */

/* One module on the device, allocated for the host. */
typedef struct DeviceImageInfo {
  char* name;
  uint32_t versionLow;
  uint32_t versionHigh;
  uint32_t deviceSize;
  uint32_t reserved1;
  uint32_t reserved2;
} DeviceImageInfo;

/* One image file on the computer; released with FreeImageFileInfo. The
 * hardware id is non-zero only for an OS image, whose further ids form a
 * zero-terminated array (null for an application module). */
typedef struct ImageFileInfo {
  char* name;
  uint32_t versionLow;
  uint32_t versionHigh;
  uint32_t size;
  uint32_t hardwareId;
  uint32_t* furtherHardwareIds;
} ImageFileInfo;

/* Host callbacks, in table order. All are called from the library's worker
 * thread. */
typedef struct FlintmarkHostCallbacks {
  void (*OnStatus)(int32_t connected);
  void (*OnIdle)(void);
  void (*OnProgress)(uint32_t messageId, const FlintmarkMessageArgument* arguments, int32_t overallPercent,
                     int32_t stepPercent);
  void (*OnOpenDone)(uint32_t messageId, const FlintmarkMessageArgument* arguments);
  void (*OnLoadDone)(uint32_t messageId, const FlintmarkMessageArgument* arguments);
  void (*OnTouchDone)(uint32_t messageId, const FlintmarkMessageArgument* arguments);
  void (*OnFileSystemDone)(uint32_t messageId, const FlintmarkMessageArgument* arguments);
  /* Returns the password text, or null to give up. */
  const char* (*GetPassword)(int32_t triesLeft);
  void (*OnConfigurationDone)(uint32_t messageId, const FlintmarkMessageArgument* arguments);
} FlintmarkHostCallbacks;

/* Library functions, in table order. */
typedef struct FlintmarkApi {
  FlintmarkBool (*CheckInterface)(uint32_t reserved, uint32_t interfaceVersion, uint32_t apiTableTag,
                                  uint32_t callbackTableTag);
  FlintmarkBool (*Open)(int32_t comPort, const char* password, FlintmarkBool keepTrying,
                        FlintmarkBool readConfiguration);
  void (*Touch)(void);
  uint32_t (*GetInfo)(int32_t selector);
  void (*Load)(const LoadListEntry* loadList, uint32_t fileAreaSectors, uint32_t osAppsSectors, uint32_t blocks1K,
               uint32_t blocks4K, uint32_t thunkBlocks, FlintmarkBool keepRelocations);
  void (*SetLoadOptions)(FlintmarkBool wipeFileArea, FlintmarkBool wipeApplications, const LoadListEntry* removalList);
  const ConfigurationEntry* (*GetResult)(void);
  FlintmarkBool (*Close)(void);
  void (*LoadFileSystem)(const char* fileName);
  void (*SaveFileSystem)(const char* fileName);
  ImageFileInfo* (*GetImageFileInfo)(const char* fileName, FlintmarkBool keepRelocations);
  void (*FreeImageFileInfo)(ImageFileInfo* info);
  uint32_t (*GetLoadSize)(FlintmarkBool startEmpty, const LoadListEntry* loadList, const LoadListEntry* removalList,
                          uint32_t* messageId, const FlintmarkMessageArgument** arguments,
                          FlintmarkBool keepRelocations);
  FlintmarkBool (*CheckLoad)(FlintmarkBool startEmpty, const LoadListEntry* loadList,
                             const LoadListEntry* removalList, uint32_t* flashBytes, uint32_t* thunkBytes,
                             uint32_t* messageId, const FlintmarkMessageArgument** arguments,
                             FlintmarkBool keepRelocations);
  FlintmarkBool (*ReadConfiguration)(void);
  FlintmarkBool (*SendCommandZ)(void);
  FlintmarkBool (*ReadDeviceBlock)(uint8_t* valid, uint32_t* value);
  /* A null-terminated array of new records, or null. */
  DeviceImageInfo** (*ListDeviceImages)(void);
} FlintmarkApi;

/* The one export: copies the callbacks in and the function table out. */
FlintmarkBool Start(const FlintmarkHostCallbacks* callbacks, FlintmarkApi* api);
typedef FlintmarkBool (*FlintmarkStartFunction)(const FlintmarkHostCallbacks* callbacks, FlintmarkApi* api);

#ifdef __cplusplus
}
#define FLINTMARK_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define FLINTMARK_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* Every entry is one pointer, with no padding: the tables are arrays. */
FLINTMARK_STATIC_ASSERT(sizeof(FlintmarkApi) == FLINTMARK_API_ENTRY_COUNT * sizeof(void (*)(void)),
                        "FlintmarkApi has 18 entries");
FLINTMARK_STATIC_ASSERT(sizeof(FlintmarkHostCallbacks) == FLINTMARK_CALLBACK_ENTRY_COUNT * sizeof(void (*)(void)),
                        "FlintmarkHostCallbacks has 9 entries");
FLINTMARK_STATIC_ASSERT(FLINTMARK_API_TABLE_TAG == FLINTMARK_API_ENTRY_COUNT * 4, "API tag is 18 32-bit entries");
FLINTMARK_STATIC_ASSERT(FLINTMARK_CALLBACK_TABLE_TAG == FLINTMARK_CALLBACK_ENTRY_COUNT * 4,
                        "callback tag is 9 32-bit entries");

#endif /* FLINTMARK_FLINTMARK_ABI_H */
