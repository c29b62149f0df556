#ifndef LICENSEE_PLUGIN_ABI_H
#define LICENSEE_PLUGIN_ABI_H
/*
 * The binary interface between the program and a licensee plug-in library.
 *
 * A plug-in exports five C functions (the caller removes the arguments) and
 * hands out objects whose operations are called by position, as member
 * functions of the pure abstract classes below. The program hands the
 * plug-in a logger and a listener the same way.
 *
 * None of the classes has a virtual destructor: under the Itanium C++ ABI a
 * virtual destructor takes two table slots and would shift every position.
 * Objects are released through the release exports.
 *
 * Texts are UTF-8; the device GUID is UTF-16 (char16_t), null-terminated.
 *
 * A plug-in written in C lays out the tables by hand: an object is a struct
 * whose first member points at the first entry of a table of function
 * pointers, each taking the object as its first argument (the structs
 * LicenseeProgrammerTable and friends give the positions).
 */

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The identity the plug-in reports for the connected device: 32 bytes. */
typedef struct BuiltInDeviceIdentity {
  uint32_t hardwareId;      /* 0 */
  uint32_t physicalFlashKB; /* 4 */
  uint32_t flashKB;         /* 8 */
  uint32_t vendorId;        /* 12 */
  uint8_t hasOSVersion;     /* 16: non-zero when the OS version follows */
  uint8_t reserved[7];      /* 17-23: not read */
  uint32_t osVersionLow;    /* 24 */
  uint32_t osVersionHigh;   /* 28 */
} BuiltInDeviceIdentity;

#ifdef __cplusplus
static_assert(sizeof(BuiltInDeviceIdentity) == 32, "identity record is 32 bytes");
static_assert(offsetof(BuiltInDeviceIdentity, physicalFlashKB) == 4, "identity layout");
static_assert(offsetof(BuiltInDeviceIdentity, flashKB) == 8, "identity layout");
static_assert(offsetof(BuiltInDeviceIdentity, vendorId) == 12, "identity layout");
static_assert(offsetof(BuiltInDeviceIdentity, hasOSVersion) == 16, "identity layout");
static_assert(offsetof(BuiltInDeviceIdentity, osVersionLow) == 24, "identity layout");
static_assert(offsetof(BuiltInDeviceIdentity, osVersionHigh) == 28, "identity layout");
#else
_Static_assert(sizeof(BuiltInDeviceIdentity) == 32, "identity record is 32 bytes");
_Static_assert(offsetof(BuiltInDeviceIdentity, hasOSVersion) == 16, "identity layout");
_Static_assert(offsetof(BuiltInDeviceIdentity, osVersionLow) == 24, "identity layout");
_Static_assert(offsetof(BuiltInDeviceIdentity, osVersionHigh) == 28, "identity layout");
#endif

/* Tables of a C plug-in's objects, entry by entry in position order. Each
 * object begins with a pointer to its table. */
typedef struct LicenseeProgrammerTable {
  void (*attach)(void* self, void* listener);               /* 0 */
  void (*detach)(void* self, void* listener);               /* 1 */
  void (*reserved2)(void* self);                            /* 2 */
  bool (*checkOSImage)(void* self, const char* path);       /* 3 */
  bool (*claimsDevice)(void* self, const char16_t* guid);   /* 4 */
  void (*reserved5)(void* self);                            /* 5 */
  void (*getIdentity)(void* self, BuiltInDeviceIdentity* identity); /* 6 */
  void (*loadOS)(void* self, const char* path);             /* 7 */
} LicenseeProgrammerTable;

typedef struct LicenseeOSInfoTable {
  uint32_t (*getImageSize)(void* self);            /* 0 */
  uint32_t (*getHardwareId)(void* self);           /* 1 */
  uint32_t (*getKind5Value)(void* self);           /* 2 */
  void (*reserved3)(void* self);                   /* 3 */
  uint64_t (*getVersion)(void* self);              /* 4 */
  bool (*isValid)(void* self);                     /* 5 */
  void (*setImage)(void* self, const char* path);  /* 6 */
} LicenseeOSInfoTable;

/* Under the Itanium C++ ABI a table is preceded by two words: the offset to
 * the top of the object (0) and its type information (null for a C
 * object). A C plug-in lays out both and points its objects at the first
 * function. */
typedef struct LicenseeProgrammerVtable {
  intptr_t offsetToTop;
  const void* typeInfo;
  LicenseeProgrammerTable functions;
} LicenseeProgrammerVtable;

typedef struct LicenseeOSInfoVtable {
  intptr_t offsetToTop;
  const void* typeInfo;
  LicenseeOSInfoTable functions;
} LicenseeOSInfoVtable;

#ifdef __cplusplus
static_assert(offsetof(LicenseeProgrammerTable, loadOS) == 7 * sizeof(void*), "programmer positions");
static_assert(offsetof(LicenseeOSInfoTable, setImage) == 6 * sizeof(void*), "OS information positions");
static_assert(offsetof(LicenseeProgrammerVtable, functions) == 2 * sizeof(void*), "table prefix");
#else
_Static_assert(offsetof(LicenseeProgrammerTable, loadOS) == 7 * sizeof(void*), "programmer positions");
_Static_assert(offsetof(LicenseeOSInfoTable, setImage) == 6 * sizeof(void*), "OS information positions");
_Static_assert(offsetof(LicenseeProgrammerVtable, functions) == 2 * sizeof(void*), "table prefix");
#endif

/* What the program hands a C plug-in: a logger and a listener object, each
 * beginning with a pointer to its table. */
typedef struct LicenseeLoggerTable {
  void (*Log)(void* self, const char* sourceFile, int line, const char* component, int priority,
              const char* message); /* 0 */
} LicenseeLoggerTable;

typedef struct LicenseeListenerTable {
  bool (*OnProgress)(void* self, const char* text, int current, int total);            /* 0 */
  const char* (*OnPasswordRequired)(void* self, int maximumAttempts, int attemptsLeft); /* 1 */
} LicenseeListenerTable;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

/* Handed to the plug-in by "setGlobalLogger". */
class BuiltInLogger {
 public:
  virtual void Log(const char* sourceFile, int line, const char* component, int priority, const char* message) = 0;

 protected:
  ~BuiltInLogger() = default;
};

/* Handed to the plug-in by attach; it may be called from any thread. */
class BuiltInDeviceProgrammerListener {
 public:
  /* false asks the plug-in to stop */
  virtual bool OnProgress(const char* text, int current, int total) = 0;
  /* the password, or null to give up; valid until the next request */
  virtual const char* OnPasswordRequired(int maximumAttempts, int attemptsLeft) = 0;

 protected:
  ~BuiltInDeviceProgrammerListener() = default;
};

/* The programmer object of "getBuiltInDeviceProgrammer". */
class BuiltInDeviceProgrammer {
 public:
  virtual void attach(BuiltInDeviceProgrammerListener* listener) = 0;  /* 0 */
  virtual void detach(BuiltInDeviceProgrammerListener* listener) = 0;  /* 1 */
  virtual void reserved2() = 0;                                        /* 2 */
  virtual bool checkOSImage(const char* path) = 0;                     /* 3 */
  virtual bool claimsDevice(const char16_t* deviceGuid) = 0;           /* 4 */
  virtual void reserved5() = 0;                                        /* 5 */
  virtual void getIdentity(BuiltInDeviceIdentity* identity) = 0;       /* 6 */
  virtual void loadOS(const char* path) = 0;                           /* 7 */

 protected:
  ~BuiltInDeviceProgrammer() = default;
};

/* The OS information object of "getBuiltInOSInfo". */
class BuiltInOSInfo {
 public:
  virtual uint32_t getImageSize() = 0;        /* 0 */
  virtual uint32_t getHardwareId() = 0;       /* 1 */
  virtual uint32_t getKind5Value() = 0;       /* 2 */
  virtual void reserved3() = 0;               /* 3 */
  virtual uint64_t getVersion() = 0;          /* 4 */
  virtual bool isValid() = 0;                 /* 5 */
  virtual void setImage(const char* path) = 0; /* 6 */

 protected:
  ~BuiltInOSInfo() = default;
};

extern "C" {
typedef void (*SetGlobalLoggerProc)(BuiltInLogger* logger);
typedef BuiltInDeviceProgrammer* (*GetBuiltInDeviceProgrammerProc)();
typedef void (*ReleaseBuiltInDeviceProgrammerProc)(BuiltInDeviceProgrammer* programmer);
typedef BuiltInOSInfo* (*GetBuiltInOSInfoProc)();
typedef void (*ReleaseBuiltInOSInfoProc)(BuiltInOSInfo* info);
}

#endif /* __cplusplus */

/* Export names. */
#define LICENSEE_EXPORT_SET_GLOBAL_LOGGER "setGlobalLogger"
#define LICENSEE_EXPORT_GET_PROGRAMMER "getBuiltInDeviceProgrammer"
#define LICENSEE_EXPORT_RELEASE_PROGRAMMER "releaseBuiltInDeviceProgrammer"
#define LICENSEE_EXPORT_GET_OS_INFO "getBuiltInOSInfo"
#define LICENSEE_EXPORT_RELEASE_OS_INFO "releaseBuiltInOSInfo"

#endif /* LICENSEE_PLUGIN_ABI_H */
