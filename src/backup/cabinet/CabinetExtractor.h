#pragma once
// The cabinet reader of the storage backup: unpacks one cabinet into a
// folder through the bound cabinet library, with the owner's overwrite
// question, free-space check and alternate folder. Stored names that
// would leave the target folder are refused; a file cut short is deleted.

#include <cstdint>
#include <string>

#include "backup/cabinet/CabinetCompressor.h"
#include "backup/cabinet/CabinetOwner.h"
#include "platform/cabinet/Cabinet.h"
#include "platform/cabinet/CabinetLibrary.h"

namespace Cabinet {

class CExtractT {
 public:
  explicit CExtractT(CabinetOwner* owner);
  ~CExtractT();
  CExtractT(const CExtractT&) = delete;
  CExtractT& operator=(const CExtractT&) = delete;

  bool CreateFDIContext();
  bool IsCabinetW(const WCHAR* cabinetPath, win::FDICABINETINFO* info);
  bool ExtractFileW(const WCHAR* filter, const WCHAR* cabinetPath, const WCHAR* targetFolder);
  void DestroyFDIContext();
  // The reader's own error if any, else 1006 after a full disk, else the
  // library's operation code.
  int LastError() const;
  bool Aborted() const { return abort_; }
  bool AlternateFolderUsed() const { return alternateUsed_; }
  // A stored name was refused during the last extraction.
  bool RefusedNames() const { return refusedNames_; }

  static win::INT_PTR Notify(win::FDINOTIFICATIONTYPE kind, win::FDINOTIFICATION* notification);
  static UINT Write(win::INT_PTR hf, void* memory, UINT size);

 private:
  bool Bind();
  void Unbind();
  win::INT_PTR CopyFile(win::FDINOTIFICATION* n);
  bool CloseFile(win::FDINOTIFICATION* n);

  CabinetOwner* owner_;
  platform::cabinet::CabinetModule module_ = nullptr;
  decltype(&win::FDICreate) create_ = nullptr;
  decltype(&win::FDICopy) copy_ = nullptr;
  decltype(&win::FDIIsCabinet) isCabinet_ = nullptr;
  decltype(&win::FDIDestroy) destroy_ = nullptr;
  win::HFDI context_ = nullptr;
  win::ERF erf_{};
  int ownError_ = 0;
  bool diskFull_ = false;
  bool abort_ = false;
  bool alternateUsed_ = false;
  bool refusedNames_ = false;
  std::string target_;  // with a trailing "/"
  std::string openPath_;  // the output file being written
  win::INT_PTR openHandle_ = -1;
};

// Why a stored name is refused, or null when it is safe below a folder.
const char16_t* StoredNameProblem(const std::string& name);

}  // namespace Cabinet
