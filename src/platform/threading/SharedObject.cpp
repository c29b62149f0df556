/*
 * Keeps a count of holders per process in a header at the start of a shared-memory object, so that
 * the last one to go can unlink the name. The creator fills the header with InitialiseHeader;
 * others call MapExisting, which waits for the magic, and then AttachHolder, with one DetachHolder
 * for each success. Attaching, detaching and unlinking run under HeaderLock and change the slots
 * or the dead flag only there. Once dead is set, new attaches are refused while present holders
 * carry on.
 */
#include "platform/threading/SharedObject.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/LastError.h"

namespace platform::shared {

// Signal 0 only tests for existence. An error other than ESRCH, such as EPERM for another user's
// process, still means alive; pid 0 is ruled out because kill would take it as the caller's
// process group.
bool ProcessAlive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

void ShortPause() {
  timespec ts{0, 200000};
  nanosleep(&ts, nullptr);
}

// Not recursive: a second lock by the same process finds its own live pid and waits, which also
// keeps the threads of one process apart.
HeaderLock::HeaderLock(Header* header) : header_(header) {
  const int32_t self = static_cast<int32_t>(getpid());
  for (;;) {
    int32_t holder = 0;
    if (header_->lockHolder.compare_exchange_strong(holder, self, std::memory_order_acq_rel)) return;
    // A failed exchange leaves the pid it saw in holder. Swapping against that pid lets just one
    // waiter replace a dead holder: if two saw 4711, the second finds the first one's pid and goes
    // on waiting.
    if (!ProcessAlive(holder) &&
        header_->lockHolder.compare_exchange_strong(holder, self, std::memory_order_acq_rel))
      return;
    ShortPause();
  }
}

HeaderLock::~HeaderLock() { header_->lockHolder.store(0, std::memory_order_release); }

namespace {

uint64_t Fnv1a(const char* text) {
  uint64_t hash = 1469598103934665603ULL;
  for (const char* p = text; *p; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// The name still names the object behind fd (not a later one).
bool NameIsThisObject(const std::string& objectName, int fd) {
  struct stat mine {}, named {};
  std::string path = "/dev/shm" + objectName;
  return fstat(fd, &mine) == 0 && stat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
         mine.st_dev == named.st_dev;
}

}  // namespace

// A slash may not appear inside the object name, and '%' is escaped too, so different names stay
// different: "a/b" gives "a%2fb" and "a%2fb" gives "a%252fb".
std::string ObjectName(const char* kind, const char* name) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  std::string result = "/loader-" + std::to_string(geteuid()) + "-" + kind + "-";
  if (escaped.size() > 180) {
    char hash[17];
    uint64_t h = Fnv1a(name);
    for (int i = 15; i >= 0; --i, h >>= 4) hash[i] = kHex[h & 15];
    hash[16] = 0;
    // 160 characters, the '~' and 16 hex digits make 177. The hash covers the whole unescaped
    // name, so long names with the same beginning still differ.
    escaped = escaped.substr(0, 160) + "~" + hash;
  }
  return result + escaped;
}

void InitialiseHeader(Header* header, uint32_t magic) {
  header->dead.store(0);
  header->lockHolder.store(0);
  for (HolderSlot& slot : header->slots) {
    slot.pid.store(0);
    slot.count.store(0);
  }
  header->slots[0].pid.store(static_cast<int32_t>(getpid()));
  header->slots[0].count.store(1);
  // The release store pairs with the acquire load in MapExisting: whoever sees the magic also sees
  // the creator's slot filled in.
  header->magic.store(magic, std::memory_order_release);
}

AttachResult AttachHolder(Header* header, const std::string& objectName, int fd) {
  HeaderLock lock(header);
  if (header->dead.load()) {
    // The last holder may have died between marking and unlinking: unlink
    // the name here when it still names this very object.
    if (NameIsThisObject(objectName, fd)) shm_unlink(objectName.c_str());
    return AttachResult::Dead;
  }
  const int32_t self = static_cast<int32_t>(getpid());
  uint32_t total = 0;
  HolderSlot* own = nullptr;
  HolderSlot* free = nullptr;
  for (HolderSlot& slot : header->slots) {
    int32_t pid = slot.pid.load();
    if (pid != 0 && pid != self && !ProcessAlive(pid)) {
      slot.count.store(0);
      slot.pid.store(0);
      pid = 0;
    }
    if (pid == self) own = &slot;
    if (pid == 0 && !free) free = &slot;
    if (pid != 0) total += slot.count.load();
  }
  // This process is not counted yet, so zero means that no live holder is left and the old
  // contents must not be taken over.
  if (total == 0) {
    header->dead.store(1);
    shm_unlink(objectName.c_str());
    return AttachResult::Dead;
  }
  // A process uses one slot however often it attaches; later attaches only raise its count.
  if (!own) {
    if (!free) {
      win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
      return AttachResult::Failed;
    }
    own = free;
    own->count.store(0);
    own->pid.store(self);
  }
  own->count.fetch_add(1);
  return AttachResult::Attached;
}

void DetachHolder(Header* header, const std::string& objectName) {
  HeaderLock lock(header);
  const int32_t self = static_cast<int32_t>(getpid());
  uint32_t total = 0;
  for (HolderSlot& slot : header->slots) {
    const int32_t pid = slot.pid.load();
    if (pid == self && slot.count.load() > 0) {
      slot.count.fetch_sub(1);
      if (slot.count.load() == 0) slot.pid.store(0);
    } else if (pid != 0 && !ProcessAlive(pid)) {
      slot.count.store(0);  // a holder that died never detaches
      slot.pid.store(0);
    }
    if (slot.pid.load() != 0) total += slot.count.load();
  }
  // A name unlinked early may by now name another object: leave it.
  if (total == 0 && header->dead.exchange(1) == 0) shm_unlink(objectName.c_str());
}

bool UnlinkName(Header* header, const std::string& objectName) {
  HeaderLock lock(header);
  if (header->dead.exchange(1) != 0) return false;
  return shm_unlink(objectName.c_str()) == 0;
}

Header* MapExisting(int fd, size_t minimum, uint32_t magic, size_t* mappedSize) {
  // Both loops draw on the same tries, so waiting for the size and the magic together ends after
  // about two seconds of 0.2 ms pauses.
  for (int tries = 0; tries < 10000; ++tries) {
    struct stat info {};
    if (fstat(fd, &info) != 0) break;
    // Checked before mapping: mode 0640 leaves 040 under the mask and is refused, 0600 leaves 0.
    if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
      win::SetLastError(win::ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (info.st_size >= static_cast<off_t>(minimum)) {
      const size_t size = static_cast<size_t>(info.st_size);
      void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (memory == MAP_FAILED) break;
      auto* header = static_cast<Header*>(memory);
      for (; tries < 10000; ++tries) {
        if (header->magic.load(std::memory_order_acquire) == magic) {
          *mappedSize = size;
          return header;
        }
        ShortPause();
      }
      munmap(memory, size);
      break;
    }
    ShortPause();  // the creator has not sized it yet
  }
  win::SetLastError(win::ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace platform::shared
