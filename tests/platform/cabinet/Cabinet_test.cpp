/*
 * Tests the cabinet writer (FCI) and reader (FDI) against each other, against gcab and bsdtar, and
 * against damaged input. Pack puts items into a cabinet through POSIX file callbacks, and
 * ReadCabinet extracts one into memory. The callbacks get no user pointer, so they find their data
 * in globals: gSources, gStatus and the write-failure counters, reset in SetUp, and gOut and
 * gTargets, which hold during one ReadCabinet call. For this reason two tests cannot run at the
 * same time in one process.
 */
#include "platform/cabinet/Cabinet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CabinetToolRun.h"
#include "platform/cabinet/CabinetLibrary.h"

namespace fs = std::filesystem;
using cabinet_test::Quote;
using cabinet_test::RunTool;

namespace {

// File callbacks over POSIX; the n-th write to a cabinet can be made to fail.
int gFailWrite = 0;
// Advances only while gFailWrite is set, so a test that sets it must reset this too.
int gWrites = 0;
int gFailErrno = ENOSPC;

// O_CLOEXEC keeps the descriptor out of the outside tools that the tests start.
win::INT_PTR Open(char* file, int oflag, int pmode, int* err, void*) {
  int fd = ::open(file, oflag | O_CLOEXEC, pmode);
  if (fd < 0) *err = errno;
  return fd;
}
UINT Read(win::INT_PTR hf, void* memory, UINT size, int* err, void*) {
  ssize_t got = ::read(static_cast<int>(hf), memory, size);
  if (got < 0) *err = errno;
  // A failed read turns into the largest UINT, the value by which the library recognises an error.
  return static_cast<UINT>(got);
}
UINT Write(win::INT_PTR hf, void* memory, UINT size, int* err, void*) {
  // Zero in gFailWrite turns both counting and failing off. Otherwise exactly the n-th write
  // fails, before anything reaches the file, and later ones work again.
  if (gFailWrite && ++gWrites == gFailWrite) {
    *err = gFailErrno;
    return static_cast<UINT>(-1);
  }
  ssize_t put = ::write(static_cast<int>(hf), memory, size);
  if (put < 0) *err = errno;
  return static_cast<UINT>(put);
}
int Close(win::INT_PTR hf, int* err, void*) {
  int rc = ::close(static_cast<int>(hf));
  if (rc < 0) *err = errno;
  return rc;
}
// The interface has 32-bit offsets, so positions from 2 GiB upwards cannot be expressed.
int32_t Seek(win::INT_PTR hf, int32_t distance, int type, int* err, void*) {
  off_t at = ::lseek(static_cast<int>(hf), distance, type);
  if (at < 0) *err = errno;
  return static_cast<int32_t>(at);
}
int Delete(char* file, int* err, void*) {
  int rc = ::unlink(file);
  if (rc < 0) *err = errno;
  return rc;
}
void* Alloc(uint32_t size) { return std::malloc(size); }
void Free(void* memory) { std::free(memory); }
std::string gTempName;
// Hands out the same name on each call, which lets Pack check afterwards that the temporary file
// is gone.
BOOL TempFile(char* name, int size, void*) {
  std::snprintf(name, static_cast<size_t>(size), "%s", gTempName.c_str());
  return TRUE;
}

// Collects the progress calls of one writer. In a block entry the second number is the count of
// input bytes; for a finished folder both numbers are equal.
struct Status {
  std::vector<std::pair<uint32_t, uint32_t>> blocks, folders;
  int cabinets = 0;
  int abortAt = 0;  // the n-th block answers -1
};
Status* gStatus = nullptr;
int32_t OnStatus(UINT kind, uint32_t first, uint32_t second, void*) {
  if (kind == win::statusFile) {
    gStatus->blocks.emplace_back(first, second);
    // The block is recorded before the comparison, so abortAt = 2 stops the writer on its second
    // block and 0 does not stop it.
    if (gStatus->abortAt && static_cast<int>(gStatus->blocks.size()) == gStatus->abortAt) return -1;
  } else if (kind == win::statusFolder) {
    gStatus->folders.emplace_back(first, second);
  } else {
    gStatus->cabinets++;
  }
  return 0;
}

// Date and time use the MS-DOS packing. 2020 - 1980 = 40 in the upper seven bits, month 1 and day
// 2 give 0x5000 + 0x20 + 2 = 0x5022. Hour 3, minute 4 and 6 / 2 two-second units give 0x1800 +
// 0x80 + 3 = 0x1883.
struct Source {
  uint16_t date = 0x5022;  // 2020-01-02
  uint16_t time = 0x1883;  // 03:04:06
  uint16_t attributes = win::A_ARCH | win::A_TIME_IS_UTC;
};
std::map<std::string, Source> gSources;
win::INT_PTR OpenInfo(char* name, uint16_t* date, uint16_t* time, uint16_t* attributes, int* err, void*) {
  // The key is the path of the source on disk, not the stored name. A path without an entry gets
  // one with the default values.
  Source s = gSources[name];
  *date = s.date;
  *time = s.time;
  *attributes = s.attributes;
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) *err = errno;
  return fd;
}

// The seed is fixed, so each run packs the same bytes. Text compresses well, while random bytes
// hardly shrink, which the tests with size limits and write counts need.
std::string Bytes(size_t size, uint32_t seed, bool text) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  static const char kWords[] = "the quick brown fox jumps over a lazy dog\n";
  for (size_t i = 0; i < size; ++i) {
    // The subtraction leaves out the terminating zero of the word list.
    out[i] = text ? kWords[(i + random() % 3) % (sizeof kWords - 1)] : static_cast<char>(random());
  }
  return out;
}

void Put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file gives an empty string, just like an empty one.
std::string Get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CabinetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cabtestXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    gTempName = (dir_ / "CabTemp0001").string();
    // These globals outlive a test, so the settings of the one before must be cleared here.
    gFailWrite = 0;
    gWrites = 0;
    gSources.clear();
    gStatus = &status_;
  }
  void TearDown() override {
    gStatus = nullptr;
    fs::remove_all(dir_);
  }

  struct Item {
    std::string stored;
    std::string bytes;
    uint16_t attributes = win::A_ARCH | win::A_TIME_IS_UTC;
  };

  // Writes the items with our writer; false with the error record kept.
  bool Pack(const std::vector<Item>& items, const fs::path& cabinet, uint32_t maximum = 0x7FFFFFFF) {
    win::CCAB cab{};
    cab.cb = maximum;
    // A folder is closed once it holds about this much input, so 1,200,000 bytes of text lead to a
    // second one.
    cab.cbFolderThresh = 900000;
    cab.iCab = 1;
    // The path ends in a slash because the library appends the file name to it as it is.
    std::snprintf(cab.szCabPath, sizeof cab.szCabPath, "%s/", cabinet.parent_path().c_str());
    std::snprintf(cab.szCab, sizeof cab.szCab, "%s", cabinet.filename().c_str());
    win::HFCI fci = win::FCICreate(&erf_, nullptr, Alloc, Free, Open, Read, Write, Close, Seek, Delete, TempFile,
                                   &cab, nullptr);
    if (!fci) return false;
    bool ok = true;
    int index = 0;
    for (const Item& item : items) {
      // Sources get plain numbers as names, so stored names with backslashes or accents do not
      // matter to the file system.
      fs::path source = dir_ / "src" / std::to_string(index++);
      Put(source, item.bytes);
      gSources[source.string()].attributes = item.attributes;
      // The library takes non-const char pointers, hence the local copies.
      std::string stored = item.stored;
      std::string from = source.string();
      if (!win::FCIAddFile(fci, from.data(), stored.data(), FALSE, nullptr, OnStatus, OpenInfo,
                           win::tcompTYPE_MSZIP)) {
        ok = false;
        break;
      }
    }
    if (ok) ok = win::FCIFlushCabinet(fci, FALSE, nullptr, OnStatus);
    // The context is destroyed after a failure as well, and the temporary file has to disappear in
    // both cases.
    EXPECT_TRUE(win::FCIDestroy(fci));
    EXPECT_FALSE(fs::exists(gTempName));
    return ok;
  }

  fs::path dir_;
  win::ERF erf_{};
  Status status_;
};

// Reading through FDI, with the files it hands out kept in memory.
struct Extracted {
  std::map<std::string, std::string> files;
  std::map<std::string, uint16_t> attributes;
  std::map<std::string, std::pair<uint16_t, uint16_t>> times;
  std::string current;
};
Extracted* gOut = nullptr;
// Maps a handle to the string that receives the file. Elements of a std::map do not move, so the
// pointers stay valid while more files are added.
std::map<win::INT_PTR, std::string*> gTargets;

win::INT_PTR FdiOpen(char* file, int oflag, int pmode) { return ::open(file, oflag | O_CLOEXEC, pmode); }
UINT FdiRead(win::INT_PTR hf, void* memory, UINT size) {
  return static_cast<UINT>(::read(static_cast<int>(hf), memory, size));
}
UINT FdiWrite(win::INT_PTR hf, void* memory, UINT size) {
  // Throws if the library writes to a handle that FdiNotify did not give out or that is closed
  // already.
  gTargets.at(hf)->append(static_cast<char*>(memory), size);
  return size;
}
int FdiClose(win::INT_PTR hf) {
  // Made-up handles are just forgotten; anything else is a real descriptor, that of the cabinet
  // itself.
  if (gTargets.erase(hf)) return 0;
  return ::close(static_cast<int>(hf));
}
int32_t FdiSeek(win::INT_PTR hf, int32_t distance, int type) {
  return static_cast<int32_t>(::lseek(static_cast<int>(hf), distance, type));
}
win::INT_PTR FdiNotify(win::FDINOTIFICATIONTYPE kind, win::FDINOTIFICATION* n) {
  // Made-up handles begin at 1000, well above the few descriptors open here. If one equalled the
  // cabinet's descriptor, FdiClose would drop the target and leave the cabinet open.
  static win::INT_PTR next = 1000;
  if (kind == win::fdintCOPY_FILE) {
    win::INT_PTR hf = next++;
    gOut->current = n->psz1;
    gTargets[hf] = &gOut->files[n->psz1];
    gOut->attributes[n->psz1] = n->attribs;
    gOut->times[n->psz1] = {n->date, n->time};
    return hf;
  }
  if (kind == win::fdintCLOSE_FILE_INFO) {
    // On this notification closing the target is up to the callback, and TRUE reports success.
    gTargets.erase(n->hf);
    return TRUE;
  }
  return 0;
}

// 0 and the files, or the FDI error.
int ReadCabinet(const fs::path& cabinet, Extracted* out, win::FDICABINETINFO* info = nullptr) {
  // Works in two steps: FDIIsCabinet on a descriptor opened here, then FDICopy, which opens the
  // cabinet by name through FdiOpen. The 100 added in the first step tells the caller which step
  // refused. After a failed copy, out still holds what was extracted until then.
  win::ERF erf{};
  win::HFDI fdi = win::FDICreate(Alloc, Free, FdiOpen, FdiRead, FdiWrite, FdiClose, FdiSeek, win::cpu80386, &erf);
  if (!fdi) return -1;
  int fd = ::open(cabinet.c_str(), O_RDONLY | O_CLOEXEC);
  win::FDICABINETINFO local{};
  // If the file cannot be opened, the check is skipped and the result is 100, so it is not taken
  // for success.
  bool isCabinet = fd >= 0 && win::FDIIsCabinet(fdi, fd, info ? info : &local);
  if (fd >= 0) ::close(fd);
  int result = 0;
  if (!isCabinet) {
    result = 100 + erf.erfOper;
  } else {
    gOut = out;
    std::string name = cabinet.filename().string();
    std::string path = cabinet.parent_path().string() + "/";
    if (!win::FDICopy(fdi, name.data(), path.data(), 0, FdiNotify, nullptr, nullptr)) result = erf.erfOper;
    gOut = nullptr;
    // A copy that stops early can leave targets that point into the caller's result.
    gTargets.clear();
  }
  win::FDIDestroy(fdi);
  return result;
}

TEST_F(CabinetTest, OutsideToolsReadWhatWeWrite) {
  std::string text = Bytes(1200000, 1, true);
  std::string random = Bytes(100000, 2, false);
  std::vector<Item> items = {
      {"a.txt", "hello\n", win::A_RDONLY | win::A_ARCH | win::A_TIME_IS_UTC},
      {"big\\text.txt", text},
      {"d\\rand.bin", random},
      {"d\\caf\xC3\xA9.txt", "accent", win::A_ARCH | win::A_NAME_IS_UTF | win::A_TIME_IS_UTC},
      {"empty", ""},
  };
  fs::path cabinet = dir_ / "out.cab";
  ASSERT_TRUE(Pack(items, cabinet)) << erf_.erfOper;

  // Blocks hold at most 32,768 input bytes; the text closes the first folder.
  uint64_t input = 0;
  for (auto& [stored, in] : status_.blocks) {
    EXPECT_LE(in, 32768u);
    input += in;
  }
  // The two sixes are "hello\n" and "accent"; the empty file adds nothing.
  EXPECT_EQ(input, 6 + text.size() + random.size() + 6);
  EXPECT_EQ(status_.cabinets, 1);
  ASSERT_FALSE(status_.folders.empty());
  EXPECT_EQ(status_.folders.back().first, status_.folders.back().second);

  cabinet_test::ToolRun list = RunTool("gcab -l " + Quote(cabinet.string()));
  ASSERT_EQ(list.code, 0) << list.out;
  // 0x121 is read-only (1), archive (0x20) and UTC time (0x100); in the 0x1A0 below, 0x80 marks a
  // UTF-8 name instead of the read-only bit.
  EXPECT_NE(list.out.find("a.txt 6 2020-01-02 03:04:06 0x121\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("d\\caf\xC3\xA9.txt 6 2020-01-02 03:04:06 0x1A0\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("empty 0 2020-01-02 03:04:06 0x120\n"), std::string::npos) << list.out;

  // Both peers check every block's checksum and inflate it.
  fs::path byGcab = dir_ / "gcab";
  fs::path byTar = dir_ / "tar";
  fs::create_directories(byGcab);
  fs::create_directories(byTar);
  cabinet_test::ToolRun x = RunTool("gcab -x -C " + Quote(byGcab.string()) + " " + Quote(cabinet.string()));
  ASSERT_EQ(x.code, 0) << x.out;
  cabinet_test::ToolRun t = RunTool("bsdtar -xf " + Quote(cabinet.string()) + " -C " + Quote(byTar.string()));
  ASSERT_EQ(t.code, 0) << t.out;
  for (const Item& item : items) {
    std::string path = item.stored;
    // Stored names use backslashes, and the tools create folders from them.
    for (char& ch : path) ch = ch == '\\' ? '/' : ch;
    EXPECT_EQ(Get(byGcab / path), item.bytes) << path;
    EXPECT_EQ(Get(byTar / path), item.bytes) << path;
  }
  struct stat st {};
  ASSERT_EQ(stat((byTar / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1577934246);  // 2020-01-02 03:04:06 UTC

  // And our reader gives the same back.
  Extracted back;
  win::FDICABINETINFO info{};
  ASSERT_EQ(ReadCabinet(cabinet, &back, &info), 0);
  EXPECT_GE(info.cFolders, 2);
  EXPECT_EQ(info.cFiles, items.size());
  for (const Item& item : items) {
    EXPECT_EQ(back.files[item.stored], item.bytes) << item.stored;
    EXPECT_EQ(back.attributes[item.stored], item.attributes) << item.stored;
    EXPECT_EQ(back.times[item.stored], std::make_pair(uint16_t{0x5022}, uint16_t{0x1883}));
  }
}

TEST_F(CabinetTest, EmptyCabinetListsNothing) {
  fs::path cabinet = dir_ / "empty.cab";
  // Flushing without having added a file must still write a valid cabinet.
  ASSERT_TRUE(Pack({}, cabinet));
  cabinet_test::ToolRun list = RunTool("gcab -t " + Quote(cabinet.string()));
  EXPECT_EQ(list.code, 0) << list.out;
  EXPECT_EQ(list.out, "");
  Extracted back;
  EXPECT_EQ(ReadCabinet(cabinet, &back), 0);
  EXPECT_TRUE(back.files.empty());
}

TEST_F(CabinetTest, ReadsWhatGcabWrites) {
  fs::path tree = dir_ / "tree";
  std::map<std::string, std::string> want = {
      {"a.txt", "hello\n"},
      {"d/rand.bin", Bytes(70000, 3, false)},
      {"d/text.txt", Bytes(300000, 4, true)},
  };
  for (auto& [name, bytes] : want) Put(tree / name, bytes);
  // Without -z gcab stores the data uncompressed, with it the blocks are MSZIP, so both ways of
  // reading are covered.
  for (std::string flags : {"-c", "-c -z"}) {
    fs::path cabinet = dir_ / "gcab.cab";
    fs::remove(cabinet);
    cabinet_test::ToolRun made =
        RunTool("cd " + Quote(tree.string()) + " && gcab " + flags + " " + Quote(cabinet.string()) +
                " a.txt d/rand.bin d/text.txt");
    ASSERT_EQ(made.code, 0) << made.out;
    Extracted back;
    ASSERT_EQ(ReadCabinet(cabinet, &back), 0) << flags;
    for (auto& [name, bytes] : want) {
      std::string stored = name;
      for (char& ch : stored) ch = ch == '/' ? '\\' : ch;
      EXPECT_EQ(back.files[stored], bytes) << flags << " " << stored;
    }
  }
}

// The casts to uint8_t stop a char above 0x7F from being sign-extended. The top byte is widened to
// uint32_t first, as shifting it into the sign bit of an int would go wrong.
uint32_t Le32At(const std::string& c, size_t at) {
  return static_cast<uint8_t>(c[at]) | (static_cast<uint8_t>(c[at + 1]) << 8) |
         (static_cast<uint8_t>(c[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(c[at + 3])) << 24);
}
void PutLe16At(std::string& c, size_t at, uint16_t v) {
  c[at] = static_cast<char>(v);
  c[at + 1] = static_cast<char>(v >> 8);
}
void PutLe32At(std::string& c, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) c[at + i] = static_cast<char>(v >> (8 * i));
}
// Offset of the n-th file entry.
size_t FileEntry(const std::string& c, int n) {
  // The header holds the offset of the file table at byte 16. An entry has 16 fixed bytes and a
  // zero-terminated name, so after "one" the next begins 16 + 3 + 1 = 20 bytes later.
  size_t at = Le32At(c, 16);
  for (int i = 0; i < n; ++i) at += 16 + std::strlen(c.data() + at + 16) + 1;
  return at;
}
// Offsets of the data blocks of the first folder.
std::vector<size_t> Blocks(const std::string& c) {
  std::vector<size_t> out;
  // The first folder record directly follows the 36-byte header, which holds only for cabinets
  // without optional header fields, as Pack writes them. It contains the offset of the first
  // block, the block count at 40 and the compression type at 42.
  size_t at = Le32At(c, 36);
  // Reads four bytes and keeps the low two, which are the count.
  uint16_t count = static_cast<uint16_t>(Le32At(c, 40));
  for (uint16_t i = 0; i < count; ++i) {
    out.push_back(at);
    // A block has an 8-byte head: checksum, compressed size at 4 and uncompressed size at 6. The
    // compressed data follows it.
    at += 8 + (static_cast<uint8_t>(c[at + 4]) | (static_cast<uint8_t>(c[at + 5]) << 8));
  }
  return out;
}

struct Damage {
  const char* name;
  void (*apply)(std::string& cab);
  int result;  // 100 + the FDI error when it is no cabinet, else the copy's FDI error
  // Whether "one" still comes out whole before the error is met.
  bool firstKept;
};

// Header bytes changed here are the cabinet size at 8, file table offset at 16, major version at
// 25 and flags at 30. A file entry has its size at 0 and folder index at 8. The 80,000 input bytes
// make three blocks and "one" ends in the second, so damage to the last block's checksum leaves it
// complete.
const Damage kDamages[] = {
    {"text file", [](std::string& c) { c = "just some text, long enough to be read as a header\n"; },
     100 + win::FDIERROR_NOT_A_CABINET, false},
    {"file table past the end", [](std::string& c) { PutLe32At(c, 16, static_cast<uint32_t>(c.size()) + 8); },
     100 + win::FDIERROR_NOT_A_CABINET, false},
    {"truncated", [](std::string& c) { c.resize(c.size() - 100); }, 100 + win::FDIERROR_NOT_A_CABINET, false},
    {"grown", [](std::string& c) { c += std::string(100, 'x'); }, 0, true},
    {"other major version", [](std::string& c) { c[25] = 2; }, 100 + win::FDIERROR_UNKNOWN_CABINET_VERSION, false},
    {"last block's checksum flipped", [](std::string& c) { c[Blocks(c).back()] ^= 1; }, win::FDIERROR_CORRUPT_CABINET,
     true},
    {"names a next cabinet", [](std::string& c) { c[30] |= 2; }, win::FDIERROR_WRONG_CABINET, false},
    {"LZX folder", [](std::string& c) { PutLe16At(c, 42, win::tcompTYPE_LZX); }, win::FDIERROR_BAD_COMPR_TYPE, false},
    {"Quantum folder", [](std::string& c) { PutLe16At(c, 42, win::tcompTYPE_QUANTUM); }, win::FDIERROR_BAD_COMPR_TYPE,
     false},
    {"block claims another size",
     [](std::string& c) {
       size_t b = Blocks(c).front();
       // A checksum of 0 means that none was stored. Without this the changed head would already
       // fail the checksum, and the size check would not be reached.
       PutLe32At(c, b, 0);
       // The block really inflates to 32,768 bytes, so the claim of 32,000 shows during
       // decompression.
       PutLe16At(c, b + 6, 32000);
     },
     win::FDIERROR_MDI_FAIL, false},
    {"block claims more than 32,768 bytes",
     [](std::string& c) {
       size_t b = Blocks(c).front();
       PutLe32At(c, b, 0);
       PutLe16At(c, b + 6, 40000);
     },
     win::FDIERROR_CORRUPT_CABINET, false},
    {"block past the end",
     [](std::string& c) { PutLe16At(c, Blocks(c).back() + 4, 0xFFFF); }, win::FDIERROR_CORRUPT_CABINET, false},
    {"file past its folder's data", [](std::string& c) { PutLe32At(c, FileEntry(c, 1), 90000); },
     win::FDIERROR_CORRUPT_CABINET, true},
    {"file in a folder that does not exist", [](std::string& c) { PutLe16At(c, FileEntry(c, 1) + 8, 7); },
     win::FDIERROR_CORRUPT_CABINET, false},
    {"name without end", [](std::string& c) { c.resize(FileEntry(c, 1) + 18); PutLe32At(c, 8, static_cast<uint32_t>(c.size())); },
     win::FDIERROR_CORRUPT_CABINET, false},
};

class CabinetDamageTest : public CabinetTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(CabinetDamageTest, IsRefusedWithoutReadingPastTheFile) {
  const Damage& d = GetParam();
  fs::path cabinet = dir_ / "two.cab";
  std::string first = Bytes(40000, 5, false);
  std::string second = Bytes(40000, 6, false);
  ASSERT_TRUE(Pack({{"one", first}, {"two", second}}, cabinet));
  std::string bytes = Get(cabinet);
  d.apply(bytes);
  std::ofstream(cabinet, std::ios::binary | std::ios::trunc) << bytes;
  Extracted back;
  EXPECT_EQ(ReadCabinet(cabinet, &back), d.result) << d.name;
  // The count is tested first, because operator[] would create the missing entry.
  EXPECT_EQ(back.files.count("one") && back.files["one"] == first, d.firstKept) << d.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CabinetDamageTest, ::testing::ValuesIn(kDamages));

TEST_F(CabinetTest, StatusAbortStopsTheWriter) {
  // 100,000 bytes make four blocks, so the abort falls in the middle of the file.
  status_.abortAt = 2;
  EXPECT_FALSE(Pack({{"one", Bytes(100000, 7, false)}}, dir_ / "x.cab"));
  EXPECT_EQ(erf_.erfOper, win::FCIERR_USER_ABORT);
  EXPECT_FALSE(fs::exists(dir_ / "x.cab"));
}

TEST_F(CabinetTest, WriteErrorsCarryTheirErrno) {
  // Writes 1-3 fill the temporary file; the fourth is the cabinet's head.
  for (int n : {1, 4}) {
    gFailWrite = n;
    // Without the reset the count would go on from the round before, and the chosen write would be
    // missed.
    gWrites = 0;
    erf_ = {};
    EXPECT_FALSE(Pack({{"one", Bytes(80000, 8, false)}}, dir_ / "x.cab")) << n;
    EXPECT_EQ(erf_.erfOper, n == 1 ? win::FCIERR_TEMP_FILE : win::FCIERR_CAB_FILE) << n;
    EXPECT_EQ(erf_.erfType, ENOSPC) << n;
  }
}

TEST_F(CabinetTest, LimitsOfOneCabinetAreRefused) {
  // Random data does not shrink to 20,000 bytes, and Pack gives no callback that could name a
  // second cabinet.
  EXPECT_FALSE(Pack({{"one", Bytes(100000, 9, false)}}, dir_ / "x.cab", 20000));
  EXPECT_EQ(erf_.erfOper, win::FCIERR_CAB_FORMAT_LIMIT);

  // The file count of the header has 16 bits.
  win::CCAB cab{};
  cab.cb = 0x7FFFFFFF;
  cab.cbFolderThresh = 900000;
  std::snprintf(cab.szCabPath, sizeof cab.szCabPath, "%s/", dir_.c_str());
  std::snprintf(cab.szCab, sizeof cab.szCab, "many.cab");
  // Uses its own context instead of Pack, so that one empty source file can be added again and
  // again under the same name.
  win::HFCI fci =
      win::FCICreate(&erf_, nullptr, Alloc, Free, Open, Read, Write, Close, Seek, Delete, TempFile, &cab, nullptr);
  ASSERT_NE(fci, nullptr);
  fs::path source = dir_ / "zero";
  Put(source, "");
  std::string from = source.string();
  char name[] = "z";
  int added = 0;
  while (win::FCIAddFile(fci, from.data(), name, FALSE, nullptr, nullptr, OpenInfo, win::tcompTYPE_MSZIP)) ++added;
  // 65,535 is the largest 16-bit number; the attempt to add one more file is refused.
  EXPECT_EQ(added, 65535);
  EXPECT_EQ(erf_.erfOper, win::FCIERR_CAB_FORMAT_LIMIT);
  win::FCIDestroy(fci);
}

TEST(CabinetLibraryTest, BindsEveryCallUnlessMadeAbsent) {
  using namespace platform::cabinet;
  CabinetModule module = LoadCabinetLibrary();
  ASSERT_NE(module, nullptr);
  for (const char* name : {"FCICreate", "FCIAddFile", "FCIFlushCabinet", "FCIFlushFolder", "FCIDestroy", "FDICreate",
                           "FDIIsCabinet", "FDICopy", "FDIDestroy"}) {
    EXPECT_NE(GetCabinetProcAddress(module, name), nullptr) << name;
  }
  EXPECT_EQ(GetCabinetProcAddress(module, "FCIOther"), nullptr);
  // The looked-up address must be the very function that the tests above call directly.
  EXPECT_EQ(reinterpret_cast<decltype(&win::FDICopy)>(GetCabinetProcAddress(module, "FDICopy")), &win::FDICopy);
  SetCabinetEntryAbsent("FDICopy");
  EXPECT_EQ(GetCabinetProcAddress(module, "FDICopy"), nullptr);
  EXPECT_NE(GetCabinetProcAddress(module, "FDICreate"), nullptr);
  // A null name brings the hidden entry back. Both switches are global, so they are reset here for
  // whatever runs later in the process.
  SetCabinetEntryAbsent(nullptr);
  EXPECT_NE(GetCabinetProcAddress(module, "FDICopy"), nullptr);
  SetCabinetLibraryAbsent(true);
  EXPECT_EQ(LoadCabinetLibrary(), nullptr);
  SetCabinetLibraryAbsent(false);
  FreeCabinetLibrary(module);
}

}  // namespace
