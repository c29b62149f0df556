#pragma once
// Picks the RAM-loader row of the library for a device's hardware id and the
// wanted image type, loads its image, and answers the RAM ranges and
// feature questions the engine and the memory map ask.

#include <cstdint>
#include <exception>
#include <memory>

#include "cfp/model/ramlibrary/RamImageLibrary.h"
#include "cfp/model/ramlibrary/RamImageLoader.h"

namespace QOR_CFP {

// Thrown by the construction when the library is not usable (version not
// 0x0005xxxx, or an image that does not inflate).
class CIncompatibleRamImageLib : public std::exception {
 public:
  const char* what() const noexcept override { return "incompatible RAM image library"; }
};

class HardwareSpecifics {
 public:
  // A null table means the built-in library, inflated once per process. A
  // caller's table is inflated in place on every construction (rows already
  // inflated are left alone; their buffers live until the process ends);
  // `tableVersion` is the version it claims. `loaderFactory` null means the
  // registered default loader.
  HardwareSpecifics(uint32_t transportFilter, uint32_t imageType, HardwareStruct* table, uint32_t rowCount,
                    RamImageLoaderFactory loaderFactory = nullptr,
                    uint32_t tableVersion = RamImageLibraryVersion());
  // Over a shared library other than the built-in one.
  HardwareSpecifics(uint32_t transportFilter, uint32_t imageType, SharedRamImageLibrary& library,
                    RamImageLoaderFactory loaderFactory = nullptr);
  virtual ~HardwareSpecifics();

  HardwareSpecifics(const HardwareSpecifics&) = delete;
  HardwareSpecifics& operator=(const HardwareSpecifics&) = delete;

  // 0, 2 (the row found has a type that is never selected), 8 (no row).
  int Select(uint32_t hardwareId, bool skipInsecure);
  // 0, 2, 8 or 24; hands out the image of the row of that type for the
  // hardware id of the last Select, which stays the selected row.
  int SelectImage(uint32_t imageType, const uint8_t** data, uint32_t* length, uint32_t* loadAddress);
  // 0, 2 or 24; the selected row's image. `image` receives the loader when
  // the bytes are a RAM image.
  int GetSelectedImage(const uint8_t** data, uint32_t* length, uint32_t* loadAddress, RamImageLoader** image);

  bool HasRamImage() const;
  int CountRows() const;
  uint32_t GetSelectedType() const;
  uint32_t GetRAMBase() const;
  uint32_t GetRAMEnd() const;
  uint32_t GetIRAMBase() const;
  uint32_t GetIRAMEnd() const;
  uint32_t GetFamilyCode() const;
  bool HasOption(uint32_t bit) const;
  bool SupportsTunnel() const;
  bool IsInsecureImage() const;
  bool GetHandshakeFlag() const { return handshake_; }

  // The loader holding the image of the last loaded row (null when no loader
  // exists).
  RamImageLoader* GetLoader() const { return loader_.get(); }

 private:
  void CreateLoader(RamImageLoaderFactory factory);
  int FindRow(uint32_t type, uint32_t hardwareId) const;
  int RunSelection(uint32_t type, uint32_t hardwareId, bool skipInsecure, int* row);
  int LoadRow(int row);
  int HandOutImage(int row, const uint8_t** data, uint32_t* length, uint32_t* loadAddress, RamImageLoader** image);
  const HardwareStruct* SelectedRow() const;

  uint32_t transportFilter_;
  uint32_t imageType_;
  HardwareStruct* rows_ = nullptr;
  uint32_t count_ = 0;
  std::unique_ptr<RamImageLoader> loader_;
  uint32_t hardwareId_ = 0xFFFFFFFFu;
  bool skipInsecure_ = true;
  int selectedRow_ = -1;
  bool selected_ = false;
  bool handshake_ = true;
};

}  // namespace QOR_CFP
