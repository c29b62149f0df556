#pragma once
// Our stand-in for the cabinet library: FCI writes one Microsoft Cabinet
// file, FDI reads one, both through file callbacks that the caller gives.
//
// What we write: one cabinet, no reserved areas, every block MSZIP ("CK"
// and a complete raw-deflate stream of at most 32,768 input bytes) with its
// checksum; a folder closes after the file that takes it past the folder
// threshold, and a file never spans two folders. What we read: compression
// "none" and MSZIP; cabinet sets, LZX and Quantum are refused. Every count,
// offset, size and name of a cabinet is checked against the file before
// it is used.
//
// The calls are reached through the bound table of CabinetLibrary.h.

#include <cstdint>

#include "platform/core/WinTypes.h"

namespace win {

using INT_PTR = intptr_t;
using HFCI = void*;
using HFDI = void*;

// The error record of both halves: the operation that failed (an FCI or
// FDI error code, or the caller's own), the C run-time errno behind it,
// and the error flag.
struct ERF {
  int erfOper;
  int erfType;
  BOOL fError;
};

inline constexpr int CB_MAX_CABINET_NAME = 256;
inline constexpr int CB_MAX_CAB_PATH = 256;
inline constexpr int CB_MAX_DISK_NAME = 256;
inline constexpr int CB_MAX_FILENAME = 256;

// The parameters of the cabinet being written.
struct CCAB {
  uint32_t cb;              // maximum cabinet size
  uint32_t cbFolderThresh;  // a folder closes once it passes this many input bytes
  uint32_t cbReserveCFHeader;
  uint32_t cbReserveCFFolder;
  uint32_t cbReserveCFData;
  int iCab;
  int iDisk;
  int fFailOnIncompressible;
  uint16_t setID;
  char szDisk[CB_MAX_DISK_NAME];
  char szCab[CB_MAX_CABINET_NAME];
  char szCabPath[CB_MAX_CAB_PATH];
};

// FCI errors (erfOper).
inline constexpr int FCIERR_NONE = 0;
inline constexpr int FCIERR_OPEN_SRC = 1;
inline constexpr int FCIERR_READ_SRC = 2;
inline constexpr int FCIERR_ALLOC_FAIL = 3;
inline constexpr int FCIERR_TEMP_FILE = 4;
inline constexpr int FCIERR_BAD_COMPR_TYPE = 5;
inline constexpr int FCIERR_CAB_FILE = 6;
inline constexpr int FCIERR_USER_ABORT = 7;
inline constexpr int FCIERR_MCI_FAIL = 8;
inline constexpr int FCIERR_CAB_FORMAT_LIMIT = 9;

// FDI errors (erfOper).
inline constexpr int FDIERROR_NONE = 0;
inline constexpr int FDIERROR_CABINET_NOT_FOUND = 1;
inline constexpr int FDIERROR_NOT_A_CABINET = 2;
inline constexpr int FDIERROR_UNKNOWN_CABINET_VERSION = 3;
inline constexpr int FDIERROR_CORRUPT_CABINET = 4;
inline constexpr int FDIERROR_ALLOC_FAIL = 5;
inline constexpr int FDIERROR_BAD_COMPR_TYPE = 6;
inline constexpr int FDIERROR_MDI_FAIL = 7;
inline constexpr int FDIERROR_TARGET_FILE = 8;
inline constexpr int FDIERROR_RESERVE_MISMATCH = 9;
inline constexpr int FDIERROR_WRONG_CABINET = 10;
inline constexpr int FDIERROR_USER_ABORT = 11;
inline constexpr int FDIERROR_EOF = 12;

// Compression types.
inline constexpr uint16_t tcompTYPE_NONE = 0;
inline constexpr uint16_t tcompTYPE_MSZIP = 1;
inline constexpr uint16_t tcompTYPE_QUANTUM = 2;
inline constexpr uint16_t tcompTYPE_LZX = 3;
inline constexpr uint16_t tcompMASK_TYPE = 0x000F;

// File attributes stored in a cabinet.
inline constexpr uint16_t A_RDONLY = 0x01;
inline constexpr uint16_t A_HIDDEN = 0x02;
inline constexpr uint16_t A_SYSTEM = 0x04;
inline constexpr uint16_t A_ARCH = 0x20;
inline constexpr uint16_t A_EXEC = 0x40;
inline constexpr uint16_t A_NAME_IS_UTF = 0x80;
// The stored time is UTC, not local time.
inline constexpr uint16_t A_TIME_IS_UTC = 0x100;

// Status kinds of the FCI status callback.
inline constexpr UINT statusFile = 0;     // a block: compressed, uncompressed size
inline constexpr UINT statusFolder = 1;   // a folder moves into the cabinet: done, total
inline constexpr UINT statusCabinet = 2;  // the cabinet: estimated, actual size

// Open flags of the file callbacks (those of <fcntl.h>).
inline constexpr int CAB_O_RDONLY = 0x0000;
inline constexpr int CAB_O_WRONLY = 0x0001;
inline constexpr int CAB_O_RDWR = 0x0002;
inline constexpr int CAB_O_CREAT = 0x0040;
inline constexpr int CAB_O_TRUNC = 0x0200;
inline constexpr int CAB_O_EXCL = 0x0080;

using PFNFCIFILEPLACED = int (*)(CCAB* cab, char* file, int32_t size, BOOL continuation, void* owner);
using PFNFCIALLOC = void* (*)(uint32_t size);
using PFNFCIFREE = void (*)(void* memory);
using PFNFCIOPEN = INT_PTR (*)(char* file, int oflag, int pmode, int* err, void* owner);
using PFNFCIREAD = UINT (*)(INT_PTR hf, void* memory, UINT size, int* err, void* owner);
using PFNFCIWRITE = UINT (*)(INT_PTR hf, void* memory, UINT size, int* err, void* owner);
using PFNFCICLOSE = int (*)(INT_PTR hf, int* err, void* owner);
using PFNFCISEEK = int32_t (*)(INT_PTR hf, int32_t distance, int seekType, int* err, void* owner);
using PFNFCIDELETE = int (*)(char* file, int* err, void* owner);
using PFNFCIGETTEMPFILE = BOOL (*)(char* tempName, int size, void* owner);
using PFNFCIGETNEXTCABINET = BOOL (*)(CCAB* cab, uint32_t previousSize, void* owner);
// -1 aborts.
using PFNFCISTATUS = int32_t (*)(UINT kind, uint32_t first, uint32_t second, void* owner);
// The source opened for reading, with its DOS date, time and attributes;
// -1 with *err set on failure.
using PFNFCIGETOPENINFO = INT_PTR (*)(char* name, uint16_t* date, uint16_t* time, uint16_t* attributes, int* err,
                                      void* owner);

HFCI FCICreate(ERF* erf, PFNFCIFILEPLACED filePlaced, PFNFCIALLOC alloc, PFNFCIFREE free, PFNFCIOPEN open,
               PFNFCIREAD read, PFNFCIWRITE write, PFNFCICLOSE close, PFNFCISEEK seek, PFNFCIDELETE remove,
               PFNFCIGETTEMPFILE tempFile, CCAB* cab, void* owner);
// Compresses the source into the open folder; a folder past the threshold
// closes after it.
BOOL FCIAddFile(HFCI context, char* source, char* storedName, BOOL execute, PFNFCIGETNEXTCABINET nextCabinet,
                PFNFCISTATUS status, PFNFCIGETOPENINFO openInfo, uint16_t compression);
// Writes the cabinet: header, folders, files, then the blocks.
BOOL FCIFlushCabinet(HFCI context, BOOL getNextCabinet, PFNFCIGETNEXTCABINET nextCabinet, PFNFCISTATUS status);
BOOL FCIFlushFolder(HFCI context, PFNFCIGETNEXTCABINET nextCabinet, PFNFCISTATUS status);
BOOL FCIDestroy(HFCI context);

using PFNALLOC = void* (*)(uint32_t size);
using PFNFREE = void (*)(void* memory);
using PFNOPEN = INT_PTR (*)(char* file, int oflag, int pmode);
using PFNREAD = UINT (*)(INT_PTR hf, void* memory, UINT size);
using PFNWRITE = UINT (*)(INT_PTR hf, void* memory, UINT size);
using PFNCLOSE = int (*)(INT_PTR hf);
using PFNSEEK = int32_t (*)(INT_PTR hf, int32_t distance, int seekType);

struct FDICABINETINFO {
  int32_t cbCabinet;
  uint16_t cFolders;
  uint16_t cFiles;
  uint16_t setID;
  uint16_t iCabinet;
  BOOL fReserve;
  BOOL hasprev;
  BOOL hasnext;
};

enum FDINOTIFICATIONTYPE {
  fdintCABINET_INFO = 0,
  fdintPARTIAL_FILE = 1,
  fdintCOPY_FILE = 2,
  fdintCLOSE_FILE_INFO = 3,
  fdintNEXT_CABINET = 4,
  fdintENUMERATE = 5,
};

struct FDINOTIFICATION {
  int32_t cb;
  char* psz1;
  char* psz2;
  char* psz3;
  void* pv;
  INT_PTR hf;
  uint16_t date;
  uint16_t time;
  uint16_t attribs;
  uint16_t setID;
  uint16_t iCabinet;
  uint16_t iFolder;
  int fdie;
};

// COPY_FILE: -1 stops, 0 skips the file, a handle receives it.
// CLOSE_FILE_INFO: TRUE goes on. Others: -1 stops, 0 goes on.
using PFNFDINOTIFY = INT_PTR (*)(FDINOTIFICATIONTYPE kind, FDINOTIFICATION* notification);
using PFNFDIDECRYPT = int (*)(void* decrypt);

inline constexpr int cpuUNKNOWN = -1;
inline constexpr int cpu80286 = 0;
inline constexpr int cpu80386 = 1;

HFDI FDICreate(PFNALLOC alloc, PFNFREE free, PFNOPEN open, PFNREAD read, PFNWRITE write, PFNCLOSE close,
               PFNSEEK seek, int cpuType, ERF* erf);
// False for anything that is not a single readable cabinet; the file's
// position is left where it was.
BOOL FDIIsCabinet(HFDI context, INT_PTR hf, FDICABINETINFO* info);
// Opens path + name through the open callback and hands every file to
// the notification callback.
BOOL FDICopy(HFDI context, char* cabinetName, char* cabinetPath, int flags, PFNFDINOTIFY notify,
             PFNFDIDECRYPT decrypt, void* owner);
BOOL FDIDestroy(HFDI context);

}  // namespace win
