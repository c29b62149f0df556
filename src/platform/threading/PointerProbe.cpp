#include "platform/threading/PointerProbe.h"

#include <link.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace win {

namespace {

constexpr size_t kChunk = 4096;
// Texts are mostly short: the first read of a string probe is small.
constexpr size_t kFirstStringChunk = 256;

// The own process id, refreshed in a forked child.
std::atomic<pid_t> g_pid{0};

pid_t OwnPid() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const int registered = pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
    (void)registered;
    pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// Ranges that are readable without asking the kernel. A system call per
// probe is what a log call would otherwise cost, so two kinds of memory are
// trusted: the readable segments of the loaded images (where every literal
// format and text lives), known from the dynamic loader and rebuilt when
// its load or unload count changes, and the calling thread's own stack above
// the probe's frame. Any other memory (heap, mappings) can be unmapped at
// any moment and is read through the kernel.
struct Range {
  uintptr_t start;
  uintptr_t end;
};

struct ImageRanges {
  unsigned long long adds = 0;
  unsigned long long subs = 0;
  std::vector<Range> ranges;  // sorted by start
};

std::mutex g_imagesLock;
std::atomic<const ImageRanges*> g_images{nullptr};
// Every snapshot ever built; a reader may still hold an older one.
std::vector<std::unique_ptr<ImageRanges>>& AllSnapshots() {
  static auto* all = new std::vector<std::unique_ptr<ImageRanges>>;
  return *all;
}

struct LoadCounts {
  unsigned long long adds = 0;
  unsigned long long subs = 0;
};

LoadCounts CurrentLoadCounts() {
  LoadCounts counts;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* data) -> int {
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
          static_cast<LoadCounts*>(data)->adds = info->dlpi_adds;
          static_cast<LoadCounts*>(data)->subs = info->dlpi_subs;
        }
        return 1;  // the counters are global: the first image is enough
      },
      &counts);
  return counts;
}

const ImageRanges* BuildImages(const LoadCounts& counts) {
  auto snapshot = std::make_unique<ImageRanges>();
  snapshot->adds = counts.adds;
  snapshot->subs = counts.subs;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* ranges = static_cast<std::vector<Range>*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_R) || segment.p_memsz == 0) continue;
          const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          ranges->push_back({start, start + segment.p_memsz});
        }
        return 0;
      },
      &snapshot->ranges);
  std::sort(snapshot->ranges.begin(), snapshot->ranges.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  const ImageRanges* built = snapshot.get();
  AllSnapshots().push_back(std::move(snapshot));
  return built;
}

const ImageRanges* Images() {
  const LoadCounts counts = CurrentLoadCounts();
  const ImageRanges* images = g_images.load(std::memory_order_acquire);
  if (images && images->adds == counts.adds && images->subs == counts.subs) return images;
  std::lock_guard<std::mutex> hold(g_imagesLock);
  images = g_images.load(std::memory_order_acquire);
  if (images && images->adds == counts.adds && images->subs == counts.subs) return images;
  images = BuildImages(counts);
  g_images.store(images, std::memory_order_release);
  return images;
}

// The end of the trusted range that holds address, or 0.
uintptr_t TrustedEnd(uintptr_t address) {
  // The own stack, from this frame up.
  thread_local uintptr_t stackLow = 0, stackHigh = 0;
  if (stackHigh == 0) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        stackLow = reinterpret_cast<uintptr_t>(base);
        stackHigh = stackLow + size;
      }
      pthread_attr_destroy(&attr);
    }
    if (stackHigh == 0) stackHigh = 1;  // unknown: never trusted
  }
  const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // Off the thread's stack (an alternate signal stack) nothing is assumed.
  if (frame >= stackLow && frame < stackHigh && address >= frame && address < stackHigh) return stackHigh;

  const ImageRanges* images = Images();
  const auto& ranges = images->ranges;
  auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                [](uintptr_t a, const Range& r) { return a < r.start; });
  // Segments may touch; follow them while they join.
  uintptr_t end = 0;
  for (auto it = after; it != ranges.begin();) {
    --it;
    if (address >= it->start && address < it->end) {
      end = it->end;
      break;
    }
  }
  if (end == 0) return 0;
  for (auto it = after; it != ranges.end() && it->start <= end; ++it) end = std::max(end, it->end);
  return end;
}

// Copies size bytes of the own address space into buffer; false when any
// of them is unreadable.
bool ReadOwn(const void* address, void* buffer, size_t size) {
  iovec local{buffer, size};
  iovec remote{const_cast<void*>(address), size};
  ssize_t got = process_vm_readv(OwnPid(), &local, 1, &remote, 1, 0);
  return got == static_cast<ssize_t>(size);
}

template <typename Char>
BOOL IsBadString(const Char* text, size_t maxChars) {
  if (text == nullptr) return TRUE;
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  if (start % alignof(Char) != 0) return TRUE;
  unsigned char buffer[kChunk];
  if (maxChars > SIZE_MAX / sizeof(Char)) maxChars = SIZE_MAX / sizeof(Char);
  size_t bytesLeft = maxChars * sizeof(Char);
  uintptr_t at = start;
  // Trusted memory is read in place.
  if (const uintptr_t end = TrustedEnd(at); end > at) {
    const size_t inside = std::min<size_t>((end - at) / sizeof(Char) * sizeof(Char), bytesLeft);
    for (size_t i = 0; i < inside; i += sizeof(Char)) {
      if (reinterpret_cast<const Char*>(at + i)[0] == 0) return FALSE;
    }
    at += inside;
    bytesLeft -= inside;
  }
  size_t chunk = kFirstStringChunk;
  while (bytesLeft > 0) {
    // Read up to the end of the page at most, never across an unreadable one.
    size_t toPageEnd = kChunk - (at % kChunk);
    size_t size = toPageEnd < bytesLeft ? toPageEnd : bytesLeft;
    if (size > chunk) size = chunk;
    chunk = kChunk;
    if (!ReadOwn(reinterpret_cast<const void*>(at), buffer, size)) return TRUE;
    for (size_t i = 0; i + sizeof(Char) <= size; i += sizeof(Char)) {
      Char c;
      std::memcpy(&c, buffer + i, sizeof(Char));
      if (c == 0) return FALSE;
    }
    at += size;
    bytesLeft -= size;
  }
  return FALSE;
}

}  // namespace

BOOL IsBadReadPtr(const void* address, size_t size) {
  if (size == 0) return FALSE;
  if (address == nullptr) return TRUE;
  unsigned char buffer[kChunk];
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (const uintptr_t end = TrustedEnd(at); end > at) {
    const size_t inside = std::min<size_t>(end - at, size);
    at += inside;
    size -= inside;
  }
  while (size > 0) {
    size_t part = size < kChunk ? size : kChunk;
    if (!ReadOwn(reinterpret_cast<const void*>(at), buffer, part)) return TRUE;
    at += part;
    size -= part;
  }
  return FALSE;
}

BOOL IsBadStringPtrA(const char* text, size_t maxChars) { return IsBadString(text, maxChars); }

BOOL IsBadStringPtrW(const WCHAR* text, size_t maxChars) { return IsBadString(text, maxChars); }

}  // namespace win
