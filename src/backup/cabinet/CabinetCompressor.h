#pragma once
// The cabinet writer of the storage backup: packs files of the computer
// into one MSZIP cabinet through the bound cabinet library. Names are
// stored in UTF-8 with "\" separators, times in UTC with bit 0x100.

#include <cstdint>
#include <string>

#include "backup/cabinet/CabinetOwner.h"
#include "platform/cabinet/Cabinet.h"
#include "platform/cabinet/CabinetLibrary.h"

namespace Cabinet {

// Error codes of the writer and reader beside those of the library.
inline constexpr int kErrorLibraryMissing = 1000;
inline constexpr int kErrorInvalid = 1001;
inline constexpr int kErrorCreateFolder = 1004;
inline constexpr int kErrorTooLong = 1005;
inline constexpr int kErrorDiskFull = 1006;
inline constexpr int kErrorOutputFile = 8;
// The free-space query of a file's folder failed.
inline constexpr int kErrorFreeSpace = 1007;
// A stored name was refused and its file left out.
inline constexpr int kErrorStoredName = 1008;
// One cabinet cannot hold the file (size, count or maximum).
inline constexpr int kErrorLimit = 1009;

class CCompressT {
 public:
  explicit CCompressT(CabinetOwner* owner);
  ~CCompressT();
  CCompressT(const CCompressT&) = delete;
  CCompressT& operator=(const CCompressT&) = delete;

  bool CreateFCIContextW(const WCHAR* cabinetPath, bool utcTimes, uint32_t maximumSize, uint16_t setId);
  // Adds every file below folder, except names beginning with ".", under
  // its path less the first rootLength characters.
  bool AddFolderW(const WCHAR* filter, size_t rootLength, const WCHAR* folder);
  bool AddFileW(const WCHAR* source, const WCHAR* storedName);
  bool FlushCabinet();
  // Flushes when files are pending, then destroys the context.
  bool DestroyFCIContext();
  // 1006 when the library failed on a full disk, else the operation code.
  int LastError() const;
  bool Aborted() const { return abort_; }
  const std::u16string& CabinetPath() const { return cabinetPath_; }
  const CompressProgress& Progress() const { return progress_; }

  // Library callbacks.
  static int32_t Status(UINT kind, uint32_t first, uint32_t second, void* owner);
  static BOOL NextCabinet(win::CCAB* cab, uint32_t previousSize, void* owner);
  static win::INT_PTR OpenInfo(char* name, uint16_t* date, uint16_t* time, uint16_t* attributes, int* err,
                               void* owner);
  static BOOL TempFile(char* name, int size, void* owner);
  static win::INT_PTR Open(char* file, int oflag, int pmode, int* err, void* owner);
  static UINT Write(win::INT_PTR hf, void* memory, UINT size, int* err, void* owner);

 private:
  bool Bind();
  void Unbind();
  bool SetError(int code, int type = 0);
  bool NameCabinet(win::CCAB* cab);
  void LogLimit(const std::u16string& source);

  CabinetOwner* owner_;
  platform::cabinet::CabinetModule module_ = nullptr;
  decltype(&win::FCICreate) create_ = nullptr;
  decltype(&win::FCIAddFile) addFile_ = nullptr;
  decltype(&win::FCIFlushFolder) flushFolder_ = nullptr;
  decltype(&win::FCIFlushCabinet) flushCabinet_ = nullptr;
  decltype(&win::FCIDestroy) destroy_ = nullptr;
  win::HFCI context_ = nullptr;
  win::ERF erf_{};
  win::CCAB cab_{};
  std::string cabinetName_;
  std::u16string cabinetPath_;
  std::string tempFolder_;
  bool utc_ = true;
  bool nameIsUtf_ = false;
  bool abort_ = false;
  bool pending_ = false;
  bool tooLarge_ = false;
  int disk_ = 1;
  CompressProgress progress_;
  uint32_t folderPercent_ = 0;
};

}  // namespace Cabinet
