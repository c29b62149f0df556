/* The sample licensee plug-in written in C: its objects' tables of
 * function pointers are laid out by hand. It reads the same ini file as the
 * C++ sample (guid, hardware_id, physical_kb, flash_kb, vendor_id,
 * os_version, os_version_flag, journal) and accepts the same image files. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "licensee/LicenseePluginAbi.h"

/* Marks the entry points as exported, so the program can still look them up by name if the library
   is built with hidden visibility. */
#define SAMPLE_EXPORT __attribute__((visibility("default")))

/* Entry i keeps its key in [i][0] and its value in [i][1]. ReadSettings reads at most 199
   characters of a line, so either part fits in 256 with its NUL. */
static char g_settings[32][2][256];
/* -1 means the ini file has not been looked for yet. ReadSettings sets it to 0 before it tries, so
   a missing file is not searched for again on later calls. */
static int g_settingCount = -1;

/* Finds the ini file beside the library: dladdr gives the path this function was loaded from, and
   a final ".so" is swapped for ".ini", so "/p/sample.so" reads "/p/sample.ini". A path without
   ".so" gets ".ini" appended. */
static void ReadSettings(void) {
  if (g_settingCount >= 0) return;
  g_settingCount = 0;
  Dl_info info;
  if (!dladdr((void*)&ReadSettings, &info) || !info.dli_fname) return;
  char path[4096];
  snprintf(path, sizeof path, "%s", info.dli_fname);
  size_t length = strlen(path);
  if (length > 3 && strcmp(path + length - 3, ".so") == 0) path[length - 3] = 0;
  strncat(path, ".ini", sizeof path - strlen(path) - 1);
  FILE* in = fopen(path, "r");
  if (!in) return;
  char line[200];
  /* Reading stops after 32 settings. A line of more than 199 characters arrives in pieces, and
     each piece is handled as a line of its own. */
  while (g_settingCount < 32 && fgets(line, sizeof line, in)) {
    line[strcspn(line, "\r\n")] = 0;
    /* The split is at the first "=", so a value may contain more of them. Blanks are kept: "guid =
       x" is stored under "guid " and a lookup of "guid" does not find it. */
    char* equals = strchr(line, '=');
    if (!equals) continue;
    *equals = 0;
    /* Both parts fit: the line is shorter than a setting. */
    memcpy(g_settings[g_settingCount][0], line, strlen(line) + 1);
    memcpy(g_settings[g_settingCount][1], equals + 1, strlen(equals + 1) + 1);
    ++g_settingCount;
  }
  fclose(in);
}

/* When a key is repeated the first one wins. The result points into g_settings and must not be
   freed; NULL means the key is absent. */
static const char* Setting(const char* key) {
  ReadSettings();
  for (int i = 0; i < g_settingCount; ++i)
    if (strcmp(g_settings[i][0], key) == 0) return g_settings[i][1];
  return NULL;
}

/* Base 0 lets the ini file write numbers as 65536 or 0x10000, but a leading 0 means octal. The
   fallback serves a missing or empty value; text without digits gives 0. */
static unsigned long long Number(const char* key, unsigned long long fallback) {
  const char* text = Setting(key);
  return text && *text ? strtoull(text, NULL, 0) : fallback;
}

/* Opens and closes the file for each entry, so a line is written out by the time the call returns.
   Without a journal setting nothing is recorded. */
static void Journal(const char* what, const char* detail) {
  const char* path = Setting("journal");
  if (!path) return;
  FILE* out = fopen(path, "a");
  if (!out) return;
  const char* name = Setting("name");
  fprintf(out, "%s %s%s%s\n", name ? name : "c-sample", what, detail ? " " : "", detail ? detail : "");
  fclose(out);
}

/* Builds the value from single bytes, so host byte order and alignment do not matter: 03 10 00 8C
   gives 0x8C001003. The casts come before the shifts because a byte of 0x80 or more shifted by 24
   would overflow an int. */
static uint32_t LE32(const unsigned char* at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

typedef struct Image {
  bool valid;
  uint32_t hardwareId;
  uint64_t version;
  uint32_t kind5;
  uint32_t size;
} Image;

/* The 24-byte header is an 8-byte magic, then little-endian words at 8, 12, 16 and 20, with the
   low half of the version first. A missing, short or foreign file gives a record that is all zero
   and not valid. */
static Image ReadImage(const char* path) {
  Image image = {false, 0, 0, 0, 0};
  FILE* in = path ? fopen(path, "rb") : NULL;
  if (!in) return image;
  unsigned char bytes[24];
  if (fread(bytes, 1, sizeof bytes, in) == sizeof bytes && memcmp(bytes, "LICOSIMG", 8) == 0) {
    /* Moves to the end only after the header is read, so that ftell gives the size of the whole
       file, header included. */
    fseek(in, 0, SEEK_END);
    image.valid = true;
    image.hardwareId = LE32(bytes + 8);
    image.version = (uint64_t)LE32(bytes + 12) | (uint64_t)LE32(bytes + 16) << 32;
    image.kind5 = LE32(bytes + 20);
    image.size = (uint32_t)ftell(in);
  }
  fclose(in);
  return image;
}

/* What the program hands over: an object whose first member points at its
 * table. */
typedef struct Logger {
  const LicenseeLoggerTable* table;
} Logger;
typedef struct Listener {
  const LicenseeListenerTable* table;
} Listener;

/* The programmer object. */
typedef struct Programmer {
  /* Must stay the first member, because the program gets only the object's address and finds the
     functions through the pointer stored there. */
  const LicenseeProgrammerTable* table;
  /* Borrowed from the program and not freed on release. It is NULL before Attach and after Detach,
     which LoadOS has to allow for. */
  Listener* listener;
} Programmer;

static void Attach(void* self, void* listener) {
  ((Programmer*)self)->listener = (Listener*)listener;
  Journal("attach", NULL);
}
/* Clears the one listener slot whichever listener is passed in. */
static void Detach(void* self, void* listener) {
  (void)listener;
  ((Programmer*)self)->listener = NULL;
  Journal("detach", NULL);
}
/* Fills table slots that have no work here, so a call through them returns instead of following a
   null pointer. */
static void Nothing(void* self) { (void)self; }
static bool CheckOSImage(void* self, const char* path) {
  (void)self;
  Image image = ReadImage(path);
  return image.valid && image.hardwareId == (uint32_t)Number("hardware_id", 0x8C001003);
}
/* Compares the guid exactly, case included. A null or empty guid, or an ini file without a guid
   setting, claims no device. */
static bool ClaimsDevice(void* self, const char16_t* guid) {
  (void)self;
  Journal("claimsDevice", NULL);
  char narrow[256];
  size_t length = 0;
  while (guid && guid[length] && length + 1 < sizeof narrow) {
    /* Keeps the low byte of each UTF-16 unit, which loses nothing for ASCII text. */
    narrow[length] = (char)guid[length];
    ++length;
  }
  narrow[length] = 0;
  const char* wanted = Setting("guid");
  return length > 0 && wanted && strcmp(narrow, wanted) == 0;
}
static void GetIdentity(void* self, BuiltInDeviceIdentity* identity) {
  (void)self;
  Journal("getIdentity", NULL);
  memset(identity, 0, sizeof *identity);
  identity->hardwareId = (uint32_t)Number("hardware_id", 0x8C001003);
  identity->physicalFlashKB = (uint32_t)Number("physical_kb", 65536);
  identity->flashKB = (uint32_t)Number("flash_kb", 32768);
  identity->vendorId = (uint32_t)Number("vendor_id", 120);
  identity->hasOSVersion = Number("os_version_flag", 1) ? 1 : 0;
  /* The 64-bit version is handed over in halves: the default gives low 0x00010038 and high
     0x00040002. */
  unsigned long long version = Number("os_version", 0x0004000200010038ull);
  identity->osVersionLow = (uint32_t)version;
  identity->osVersionHigh = (uint32_t)(version >> 32);
}
/* Writes nothing to a device: it only journals the path and reports steps 0, 50 and 100. The
   listener can end it early by returning false. */
static void LoadOS(void* self, const char* path) {
  Journal("loadOS", path);
  Listener* listener = ((Programmer*)self)->listener;
  if (!listener) return;
  for (int step = 0; step <= 100; step += 50)
    if (!listener->table->OnProgress(listener, "Writing OS", step, 100)) return;
}

/* The functions are matched to the table by position, so their order must follow
   LicenseeProgrammerTable. Attach and Detach share a signature, and swapping them would still
   compile. */
static const LicenseeProgrammerVtable kProgrammerTable = {
    0, NULL, {Attach, Detach, Nothing, CheckOSImage, ClaimsDevice, Nothing, GetIdentity, LoadOS}};

/* The OS information object. */
typedef struct OSInfo {
  const LicenseeOSInfoTable* table;
  Image image;
} OSInfo;

static uint32_t ImageSize(void* self) { return ((OSInfo*)self)->image.size; }
static uint32_t HardwareId(void* self) { return ((OSInfo*)self)->image.hardwareId; }
static uint32_t Kind5(void* self) { return ((OSInfo*)self)->image.kind5; }
static uint64_t Version(void* self) { return ((OSInfo*)self)->image.version; }
static bool Valid(void* self) { return ((OSInfo*)self)->image.valid; }
/* Replaces the whole record, so a file that cannot be read also clears what an earlier image left. */
static void SetImage(void* self, const char* path) { ((OSInfo*)self)->image = ReadImage(path); }

static const LicenseeOSInfoVtable kOSInfoTable = {
    0, NULL, {ImageSize, HardwareId, Kind5, Nothing, Version, Valid, SetImage}};

SAMPLE_EXPORT void setGlobalLogger(void* logger) {
  Logger* own = (Logger*)logger;
  if (own) own->table->Log(own, __FILE__, __LINE__, "SampleLicenseeC", 20, "C sample licensee ready %s %n");
}

SAMPLE_EXPORT void* getBuiltInDeviceProgrammer(void) {
  Programmer* programmer = calloc(1, sizeof *programmer);
  /* The object points at the functions inside the larger static table, not at the table's leading
     fields. */
  if (programmer) programmer->table = &kProgrammerTable.functions;
  return programmer;
}

/* The memory came from this library's calloc, so the program has to hand it back here instead of
   freeing it itself. */
SAMPLE_EXPORT void releaseBuiltInDeviceProgrammer(void* programmer) {
  Journal("release", NULL);
  free(programmer);
}

SAMPLE_EXPORT void* getBuiltInOSInfo(void) {
  /* Zeroed memory makes the getters report an invalid, empty image until SetImage is called. */
  OSInfo* info = calloc(1, sizeof *info);
  if (info) info->table = &kOSInfoTable.functions;
  return info;
}

SAMPLE_EXPORT void releaseBuiltInOSInfo(void* info) {
  Journal("releaseOSInfo", NULL);
  free(info);
}
