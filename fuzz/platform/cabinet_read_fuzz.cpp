// Reads arbitrary bytes as a cabinet: the header check, then a copy that
// takes every file. The cabinet is served from memory, so a read past the
// input shows under ASan; the files go to memory too.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/cabinet/Cabinet.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_position = 0;
constexpr win::INT_PTR kCabinet = 1;
std::map<win::INT_PTR, std::string> g_outputs;
win::INT_PTR g_next = 100;

void* Alloc(uint32_t size) { return std::malloc(size); }
void Free(void* memory) { std::free(memory); }
win::INT_PTR Open(char*, int, int) {
  g_position = 0;
  return kCabinet;
}
UINT Read(win::INT_PTR hf, void* memory, UINT size) {
  if (hf != kCabinet) return static_cast<UINT>(-1);
  size_t n = std::min<size_t>(size, g_size - g_position);
  if (n) std::memcpy(memory, g_data + g_position, n);
  g_position += n;
  return static_cast<UINT>(n);
}
UINT Write(win::INT_PTR hf, void* memory, UINT size) {
  auto it = g_outputs.find(hf);
  if (it == g_outputs.end()) abort();
  // Bounded, so that a cabinet of huge claimed sizes still runs fast.
  if (it->second.size() < (1u << 20)) it->second.append(static_cast<char*>(memory), std::min<UINT>(size, 4096));
  return size;
}
int Close(win::INT_PTR hf) {
  if (hf != kCabinet) g_outputs.erase(hf);
  return 0;
}
int32_t Seek(win::INT_PTR, int32_t distance, int type) {
  int64_t base = type == 0 ? 0 : type == 1 ? static_cast<int64_t>(g_position) : static_cast<int64_t>(g_size);
  int64_t at = base + distance;
  if (at < 0 || at > static_cast<int64_t>(g_size)) return -1;
  g_position = static_cast<size_t>(at);
  return static_cast<int32_t>(at);
}
win::INT_PTR Notify(win::FDINOTIFICATIONTYPE kind, win::FDINOTIFICATION* n) {
  if (kind == win::fdintCOPY_FILE) {
    if (!n->psz1) abort();
    win::INT_PTR hf = g_next++;
    g_outputs[hf];
    return hf;
  }
  if (kind == win::fdintCLOSE_FILE_INFO) {
    g_outputs.erase(n->hf);
    return TRUE;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
  g_position = 0;
  win::ERF erf{};
  win::HFDI fdi = win::FDICreate(Alloc, Free, Open, Read, Write, Close, Seek, win::cpu80386, &erf);
  if (!fdi) abort();
  win::FDICABINETINFO info{};
  if (win::FDIIsCabinet(fdi, kCabinet, &info)) {
    char name[] = "input.cab";
    char path[] = "";
    win::FDICopy(fdi, name, path, 0, Notify, nullptr, nullptr);
  }
  win::FDIDestroy(fdi);
  g_outputs.clear();
  return 0;
}
