/*
 * Gives processes named shared memory, laid out as a 4096-byte header followed by the data.
 * Creating or opening maps the whole object once into a Region, which the returned Mapping shares
 * with its views by shared_ptr; a view is just an address inside that mapping. The view table
 * remembers which Region an address belongs to, so a view outlives the handle it came from. The
 * Region keeps the memory mapped in this process, while the counts in the header track its holders
 * across processes. A count must be detached while its Region is still alive.
 */
#include "platform/threading/FileMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/threading/SharedObject.h"

namespace {

constexpr uint32_t kMagic = 0x4D53454C;  // "LESM"
// Part of the layout shared between processes: a program built with another value would look for
// the data in the wrong place.
constexpr size_t kHeaderBytes = 4096;
static_assert(sizeof(platform::shared::Header) + sizeof(uint64_t) <= kHeaderBytes);

// One process's mapping of the whole object, shared by its handles and
// views; each of them holds one count in the object's header.
struct Region {
  platform::shared::Header* header = nullptr;
  size_t mappedSize = 0;
  std::string objectName;

  ~Region() { munmap(header, mappedSize); }
  uint8_t* Data() const { return reinterpret_cast<uint8_t*>(header) + kHeaderBytes; }
  uint64_t DataSize() const { return mappedSize - kHeaderBytes; }
};

class Mapping final : public win::KernelObject {
 public:
  explicit Mapping(std::shared_ptr<Region> region) : region_(std::move(region)) {}
  // Drops the handle's count while region_ still keeps the header mapped; the member is released
  // after this body has run.
  ~Mapping() override { platform::shared::DetachHolder(region_->header, region_->objectName); }
  const std::shared_ptr<Region>& region() const { return region_; }

 private:
  std::shared_ptr<Region> region_;
};

struct ViewTable {
  std::mutex lock;
  // Keyed by address, as that is all UnmapViewOfFile is given; the shared_ptr keeps the memory
  // mapped after the handle is closed.
  std::map<const void*, std::shared_ptr<Region>> views;
};

ViewTable& Views() {
  static ViewTable* table = new ViewTable;  // lives past static destruction
  return *table;
}

Mapping* AsMapping(HANDLE handle) {
  if (handle == nullptr || handle == win::INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<Mapping*>(handle);
}

HANDLE OpenNamed(const char* name, bool create, uint64_t size) {
  using namespace platform::shared;
  const std::string objectName = ObjectName("shm", name);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (create) {
      int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        // A size of 100 gives an object of 4196 bytes. ftruncate extends it with zeros, so the
        // data starts out zeroed.
        const uint64_t total = kHeaderBytes + size;
        void* memory = MAP_FAILED;
        if (fchmod(fd, 0600) == 0 && ftruncate(fd, static_cast<off_t>(total)) == 0)
          memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (memory == MAP_FAILED) {
          shm_unlink(objectName.c_str());
          win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
          return nullptr;
        }
        auto region = std::make_shared<Region>();
        region->header = new (memory) Header();
        region->mappedSize = total;
        region->objectName = objectName;
        InitialiseHeader(region->header, kMagic);
        win::SetLastError(win::ERROR_SUCCESS);
        return new Mapping(std::move(region));
      }
      if (errno != EEXIST) {
        win::SetLastError(errno == EACCES ? win::ERROR_ACCESS_DENIED : win::ERROR_INVALID_HANDLE);
        return nullptr;
      }
    }
    int fd = shm_open(objectName.c_str(), O_RDWR, 0);
    if (fd < 0) {
      if (errno == ENOENT) {
        if (create) continue;  // vanished between the two calls
        win::SetLastError(win::ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      win::SetLastError(errno == EACCES ? win::ERROR_ACCESS_DENIED : win::ERROR_INVALID_HANDLE);
      return nullptr;
    }
    size_t mappedSize = 0;
    // Asks for at least one byte beyond the header, so DataSize cannot fall below 1 or wrap.
    Header* header = MapExisting(fd, kHeaderBytes + 1, kMagic, &mappedSize);
    if (!header) {
      close(fd);
      return nullptr;
    }
    AttachResult result = AttachHolder(header, objectName, fd);
    close(fd);
    if (result == AttachResult::Attached) {
      auto region = std::make_shared<Region>();
      region->header = header;
      region->mappedSize = mappedSize;
      region->objectName = objectName;
      win::SetLastError(create ? win::ERROR_ALREADY_EXISTS : win::ERROR_SUCCESS);
      return new Mapping(std::move(region));
    }
    munmap(header, mappedSize);
    if (result == AttachResult::Failed) return nullptr;
    if (!create) {
      win::SetLastError(win::ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    ShortPause();
  }
  win::SetLastError(win::ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

namespace win {

HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* /*attributes*/, DWORD /*protect*/,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, const char* name) {
  // High 1 and low 16 give 0x100000010, a little over 4 GiB.
  const uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (file != INVALID_HANDLE_VALUE || name == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // If the name exists, the size asked for is ignored and the existing object's own size stands;
  // FileMappingSize tells which it is.
  return OpenNamed(name, true, size);
}

HANDLE OpenFileMappingA(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, const char* name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenNamed(name, false, 0);
}

void* MapViewOfFile(HANDLE mapping, DWORD /*desiredAccess*/, DWORD offsetHigh, DWORD offsetLow, size_t bytes) {
  Mapping* object = AsMapping(mapping);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::shared_ptr<Region>& region = object->region();
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  // Subtracting after the offset check avoids a sum that could wrap. With 100 data bytes and
  // offset 40, 60 bytes pass and 61 fail. Zero bytes pass too, and the memory behind the view
  // reaches to the end of the data whatever was asked.
  if (offset >= region->DataSize() || bytes > region->DataSize() - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* view = region->Data() + offset;
  {
    // The view gets its own count in this process's slot, so closing the handle does not make the
    // object look unused. The header lock keeps the change apart from others made under it.
    platform::shared::HeaderLock hold(region->header);
    for (auto& slot : region->header->slots)
      if (slot.pid.load() == getpid()) {
        slot.count.fetch_add(1);
        break;
      }
  }
  ViewTable& table = Views();
  std::lock_guard<std::mutex> hold(table.lock);
  if (!table.views.emplace(view, region).second) {
    // A second view of the same place shares the first one's entry.
    platform::shared::DetachHolder(region->header, region->objectName);
  }
  SetLastError(ERROR_SUCCESS);
  return view;
}

BOOL UnmapViewOfFile(const void* view) {
  std::shared_ptr<Region> region;
  {
    ViewTable& table = Views();
    std::lock_guard<std::mutex> hold(table.lock);
    auto found = table.views.find(view);
    if (found == table.views.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Taken out before the erase, so the Region, and with it the header DetachHolder works on,
    // stays mapped until this function returns.
    region = std::move(found->second);
    table.views.erase(found);
  }
  platform::shared::DetachHolder(region->header, region->objectName);
  return TRUE;
}

}  // namespace win

namespace platform {

uint64_t FileMappingSize(HANDLE mapping) {
  Mapping* object = AsMapping(mapping);
  return object ? object->region()->DataSize() : 0;
}

bool UnlinkFileMappingName(HANDLE mapping) {
  Mapping* object = AsMapping(mapping);
  return object != nullptr && shared::UnlinkName(object->region()->header, object->region()->objectName);
}

}  // namespace platform
