/*
 * Saves a set of databases to one file and loads it back, choosing the form by the password on
 * saving and by the leading bytes on loading. A protected file is the header, a 4-byte salt
 * length, the salt, then a cipher body that opens with the image's check value and length. As
 * those two come first, a protected save makes the image twice, once to measure it and once to
 * encrypt it. The cipher pulls input and pushes output through static Read and Write callbacks,
 * whose structs keep the errors and totals examined after it returns.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "backup/file/BackupFileWrite.h"
#include "backup/file/BackupImage.h"
#include "backup/file/DeviceDatabaseSerialize.h"
#include "backup/file/SecureBackupFile.h"
#include "cfp/crypto/HmacSha1.h"
#include "cfp/crypto/engine/Tovrix.h"
#include "foundation/digest/Crc.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/core/Wipe.h"

namespace {

constexpr char kPrefix[] = "IDeviceDatabaseSerializeImpl::";
constexpr uint32_t kSaltLength = 8;
constexpr size_t kReadPiece = 64 * 1024;
// A plain save hands the file about this much at a time.
constexpr size_t kWriteBatchBytes = 1 << 20;
// Many small parts would pile up long before the byte limit: at 10 bytes each, 4096 of them are
// only about 40 KB. This limit bounds the list by count.
constexpr size_t kWriteBatchParts = 4096;
// One process-wide IV, all zero and never written, as the format has it.
const uint8_t kInitialVector[16] = {};

// Returns an owned string, so a caller that keeps a c_str() pointer, as op does below, must keep
// the string alive beside it.
std::string OperationName(const char* operation) { return std::string(kPrefix) + operation; }

// 14 when the disk is full, else 17, with the file-error line.
int32_t WriteFailure(const char* operation, const char* step) {
  // Copied before logging, which may itself change errno.
  const int error = errno;
  LogFileError(operation, step);
  return error == ENOSPC ? 14 : 17;
}

// Clearing errno first keeps a stale code from an earlier call out of the log when a short write
// sets none. Zero bytes succeed without touching the file.
bool WriteAll(const void* data, size_t size, FILE* file) {
  errno = 0;
  return size == 0 || BackupFileWrite(data, size, file) == size;
}

void Put32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each byte is widened before its shift: a byte of 0x80 or more moved up 24 bits would overflow a
// signed int.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Derives the key on construction and wipes it on destruction, so early returns in save_protected
// and load_protected leave no key behind. The password must not be null, since strlen reads it;
// both callers are reached only with one given.
struct Key {
  uint8_t bytes[32] = {};
  Key(const char* password, const uint8_t* salt, uint32_t saltLength) {
    QOR_CFP::Pbkdf2HmacSha1(password, static_cast<int32_t>(std::strlen(password)), salt,
                            static_cast<int32_t>(saltLength), 1, bytes, sizeof bytes);
  }
  ~Key() { platform::WipeBytes(bytes, sizeof bytes); }
};

// Holds one binding of the crypto engine while it lives.
struct EngineBinding {
  // Remembers whether this binding succeeded, so that a failed Initialize is not paired with an
  // Uninitialize.
  bool bound = TOVRIX::Initialize();
  ~EngineBinding() {
    if (bound) TOVRIX::Uninitialize();
  }
};

// Feeds the cipher the check value and length, then the image as the
// writer makes it, one piece at a time.
struct EncryptInput {
  uint8_t prefix[8] = {};
  std::unique_ptr<BackupImageWriter> image;
  std::vector<uint8_t> piece;
  size_t offset = 0;
  uint64_t image_bytes = 0;

  // Hands out at most the rest of the current piece, so a request for 4096 bytes first gets just
  // the 8 prefix bytes. Zero means the writer has no more, whether it finished or failed;
  // save_protected asks failed() afterwards to tell the two apart.
  static uint32_t Read(void* context, uint8_t* buffer, uint32_t length) {
    auto* self = static_cast<EncryptInput*>(context);
    // A loop, because the writer may hand back an empty piece, and returning 0 for it would look
    // like the end of the input.
    while (self->offset == self->piece.size()) {
      if (!self->piece.empty()) platform::WipeBytes(self->piece.data(), self->piece.size());
      self->offset = 0;
      if (!self->image->next(self->piece)) {
        self->piece.clear();
        return 0;
      }
      // Counts image bytes without the 8-byte prefix, so the total can be compared with the length
      // from the first pass.
      self->image_bytes += self->piece.size();
    }
    const size_t take = std::min<size_t>(length, self->piece.size() - self->offset);
    std::memcpy(buffer, self->piece.data() + self->offset, take);
    self->offset += take;
    return static_cast<uint32_t>(take);
  }
};

struct EncryptOutput {
  FILE* file;
  int error = 0;
  static bool Write(void* context, const uint8_t* data, uint32_t length) {
    auto* self = static_cast<EncryptOutput*>(context);
    if (WriteAll(data, length, self->file)) return true;
    // A short write may leave errno at 0. EIO stands in, so that a nonzero error marks the write
    // as the step that failed.
    self->error = errno ? errno : EIO;
    return false;
  }
};

// Takes the decrypted body: check value and length first, then the image,
// which is checked and parsed as it comes.
struct DecryptOutput {
  explicit DecryptOutput(uint64_t cipherLength) : cipher_length(cipherLength) {}
  ~DecryptOutput() { platform::WipeBytes(prefix, sizeof prefix); }

  uint64_t cipher_length;
  uint8_t prefix[8] = {};
  uint32_t prefix_held = 0;
  uint32_t check = 0;
  uint32_t crc = 0;
  uint64_t image_left = 0;
  // Stays null until all 8 prefix bytes have arrived; load_protected takes a null parser as a body
  // that did not decrypt.
  std::unique_ptr<BackupImageParser> parser;

  // The prefix may arrive split: after calls of 5 and 11 bytes, the second gives 3 to the prefix
  // and 8 to the image. Bytes past the stated length are dropped. Bad content does not stop the
  // decoding; it is judged by the check value at the end.
  static bool Write(void* context, const uint8_t* data, uint32_t length) {
    auto* self = static_cast<DecryptOutput*>(context);
    if (self->prefix_held < 8) {
      const uint32_t take = std::min<uint32_t>(length, 8 - self->prefix_held);
      std::memcpy(self->prefix + self->prefix_held, data, take);
      self->prefix_held += take;
      data += take;
      length -= take;
      if (self->prefix_held < 8) return true;
      self->check = Get32(self->prefix);
      // At most the stated length, and at most what the body holds.
      self->image_left = std::min<uint64_t>(Get32(self->prefix + 4), self->cipher_length - 8);
      // With a body of 32 bytes and a stated length of 1000, image_left is 24. The subtraction
      // above cannot wrap, because load_protected refuses bodies under 16 bytes.
      self->parser = std::make_unique<BackupImageParser>(BackupImageParser::Mode::Protected, self->image_left);
    }
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(length, self->image_left));
    if (take != 0) {
      self->crc = UpdateCrc32(self->crc, data, take);
      self->parser->feed(data, take);
      self->image_left -= take;
    }
    return true;
  }
};

struct FileInput {
  FILE* file;
  bool failed = false;
  static uint32_t Read(void* context, uint8_t* buffer, uint32_t length) {
    auto* self = static_cast<FileInput*>(context);
    const size_t got = std::fread(buffer, 1, length, self->file);
    // A short read is also how the end of the file shows, so only the stream's error flag counts
    // as failure.
    if (got < length && std::ferror(self->file)) self->failed = true;
    return static_cast<uint32_t>(got);
  }
};

class IDeviceDatabaseSerializeImpl : public IManagedObjectImpl<IDeviceDatabaseSerialize> {
 public:
  int32_t save_database(const char* path, IDeviceDatabases* databases, const char* password) override;
  int32_t load_database(const char* path, IDeviceDatabases** out, const char* password) override;
  BackupLoadWarning last_load_warning() override { return warning_; }

 private:
  int32_t save_plain(FILE* file, IDeviceDatabases* databases);
  int32_t save_protected(FILE* file, IDeviceDatabases* databases, const char* password);
  int32_t load_plain(FILE* file, uint64_t size, IDeviceDatabases** out);
  int32_t load_protected(FILE* file, uint64_t size, IDeviceDatabases** out, const char* password);

  // Belongs to the latest load on this object and has no lock, so two loads must not share one
  // object at the same time.
  BackupLoadWarning warning_;
};

int32_t IDeviceDatabaseSerializeImpl::save_database(const char* path, IDeviceDatabases* databases,
                                                   const char* password) {
  const std::string operation = OperationName(password ? "save_database_encryption" : "save_database_no_encryption");
  std::unique_ptr<platform::AtomicFileWriter> writer;
  // Written only through this writer: the path is never opened again, and
  // the file takes its place only once complete.
  if (!CreateSecureFile(path, AdminAccessToBackupsEnabled(), writer)) {
    LogFileError(operation.c_str(), "fopen");
    return 17;
  }
  const int32_t result =
      password ? save_protected(writer->file(), databases, password) : save_plain(writer->file(), databases);
  if (result != 0) {
    // The unfinished file must not be committed, or it would replace an earlier good backup.
    writer->Abandon();
    return result;
  }
  errno = 0;
  if (!writer->Commit()) return WriteFailure(operation.c_str(), "fclose");
  return 0;
}

int32_t IDeviceDatabaseSerializeImpl::save_plain(FILE* file, IDeviceDatabases* databases) {
  const std::string operation = OperationName("save_database_no_encryption");
  BackupImageWriter image(databases);
  std::vector<uint8_t> header;
  if (image.next(header) && !WriteAll(header.data(), header.size(), file))
    return WriteFailure(operation.c_str(), "fwrite [header]");
  // The blocks after the header go out in batches of pieces that point at
  // the records' data where it lies: no copy of it is made on the way.
  std::vector<uint8_t> made;
  // A part with data points into the databases, which must therefore stay unchanged until the
  // flush. A part without it is an offset into made.
  std::vector<BackupImageWriter::Part> parts;
  std::vector<iovec> pieces;
  size_t bytes = 0;
  // Offsets become pointers only here, because made may move in memory while it is still growing.
  auto flush = [&] {
    pieces.clear();
    for (const BackupImageWriter::Part& part : parts) {
      const uint8_t* data = part.data ? part.data : made.data() + part.offset;
      pieces.push_back({const_cast<uint8_t*>(data), part.size});
    }
    errno = 0;
    const bool written = BackupFileWriteGather(pieces.data(), pieces.size(), file) == bytes;
    made.clear();
    parts.clear();
    bytes = 0;
    return written;
  };
  // before marks where the newly added parts start, so none is counted twice: going from 3 parts
  // to 5 adds the sizes of parts 3 and 4. After a flush it is 0 again.
  for (size_t before = 0; image.next_parts(made, parts); before = parts.size()) {
    for (size_t i = before; i < parts.size(); ++i) bytes += parts[i].size;
    if ((bytes >= kWriteBatchBytes || parts.size() >= kWriteBatchParts) && !flush())
      return WriteFailure(operation.c_str(), "WriteRecord");
  }
  // What came before a block that cannot be made is written first, as
  // block by block it would be.
  if (!parts.empty() && !flush()) return WriteFailure(operation.c_str(), "WriteRecord");
  // The loop ends the same way on completion and on failure; only this check tells them apart.
  if (image.failed()) {
    DebugLog(1, "[%s] %s failed.", operation.c_str(), image.failed_step());
    return 17;
  }
  return 0;
}

int32_t IDeviceDatabaseSerializeImpl::save_protected(FILE* file, IDeviceDatabases* databases, const char* password) {
  const std::string operation = OperationName("save_database_encryption");
  const char* op = operation.c_str();
  if (!WriteAll(kProtectedBackupHeader, kProtectedBackupHeaderLength, file))
    return WriteFailure(OperationName("WriteFileEncryptionHeader").c_str(), "fwrite");

  // Length field and salt share one buffer, so a single write puts down all 12 bytes, beginning 08
  // 00 00 00.
  uint8_t salt[4 + kSaltLength] = {};
  {
    EngineBinding engine;
    if (!engine.bound) {
      DebugLog(1, "[%s] TOVRIX::Initialize() failed.", op);
      return 17;
    }
    if (TOVRIX::GetRandomData(salt + 4, kSaltLength) != 0) {
      DebugLog(1, "[%s] TOVRIX::GetRandomData failed.", op);
      return 17;
    }
  }
  Put32(salt, kSaltLength);
  if (!WriteAll(salt, sizeof salt, file))
    return WriteFailure(OperationName("WriteFileEncryptionSalt").c_str(), "fwrite");

  if (databases == nullptr) DebugLog(1, "[%s] Invalid database system.", op);
  // First pass: the check value and the length that go in front.
  uint32_t crc = 0;
  // Wider than the 32-bit field it ends up in, so that an image too long for the field is noticed
  // below instead of wrapping.
  uint64_t length = 0;
  {
    BackupImageWriter image(databases);
    std::vector<uint8_t> piece;
    while (image.next(piece)) {
      crc = UpdateCrc32(crc, piece.data(), static_cast<uint32_t>(piece.size()));
      length += piece.size();
      // The piece holds unencrypted records, so it is cleared before its memory is reused.
      platform::WipeBytes(piece.data(), piece.size());
    }
    if (image.failed()) {
      DebugLog(1, "[%s] %s to stream failed.", op, image.failed_step());
      return 17;
    }
    if (length > 0xFFFFFFFFu) {
      DebugLog(1, "[%s] write header to stream failed.", op);
      return 17;
    }
  }

  // Second pass: the body streamed through the cipher into the file.
  Key key(password, salt + 4, kSaltLength);
  EncryptInput input;
  Put32(input.prefix, crc);
  Put32(input.prefix + 4, static_cast<uint32_t>(length));
  // The prefix serves as the first piece, so the cipher takes it before the writer is asked for
  // anything.
  input.piece.assign(input.prefix, input.prefix + 8);
  // The first writer has run to its end, so the second pass needs a new one over the same
  // databases.
  input.image = std::make_unique<BackupImageWriter>(databases);
  EncryptOutput output{file};
  EngineBinding engine;
  if (!engine.bound) {
    DebugLog(1, "[%s] TOVRIX::Initialize() failed.", op);
    return 17;
  }
  const int encoded = TOVRIX::AES_CBC_Encode(key.bytes, sizeof key.bytes, 16, kInitialVector, EncryptInput::Read,
                                             &input, EncryptOutput::Write, &output);
  // If encoding stopped early, the current piece still holds plain data.
  if (!input.piece.empty()) platform::WipeBytes(input.piece.data(), input.piece.size());
  // Looked at before the cipher's result, so that a failed write is logged with its own error code
  // and not as a cipher failure.
  if (output.error != 0) {
    errno = output.error;
    LogFileError(op, "fwrite");
    return 17;
  }
  // A second pass of another length would contradict the length already encrypted at the front,
  // for instance if the databases changed between the passes.
  if (encoded != 0 || input.image->failed() || input.image_bytes != length) {
    DebugLog(1, "[%s] TOVRIX::AES_CBC_Encode failed. Error: %X", op, static_cast<unsigned>(encoded));
    return 17;
  }
  return 0;
}

int32_t IDeviceDatabaseSerializeImpl::load_database(const char* path, IDeviceDatabases** out, const char* password) {
  // Reset first, so a load that fails early does not show the previous load's warning.
  warning_ = BackupLoadWarning{};
  const std::string operation = OperationName("load_database");
  // Opened without waiting, so a pipe at the path cannot hold the reader.
  const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
  if (fd < 0) {
    LogFileError(operation.c_str(), "fopen");
    return 17;
  }
  struct stat st {};
  // Only a regular file has a known end to bound what is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // fstat sets no error for a pipe or a folder, so a fixed code is given to the log.
    errno = EINVAL;
    LogFileError(operation.c_str(), "fopen");
    return 17;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    LogFileError(operation.c_str(), "fopen");
    return 17;
  }
  // From here the stream owns the descriptor, and closing the stream closes both on each return
  // below.
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  char head[kProtectedBackupHeaderLength] = {};
  const size_t got = std::fread(head, 1, sizeof head, file);
  // A file shorter than the header counts as plain, and the plain parser decides what it is worth.
  const bool isProtected = got == sizeof head && std::memcmp(head, kProtectedBackupHeader, sizeof head) == 0;
  if (isProtected) {
    if (password == nullptr) return 15;
    return load_protected(file, size, out, password);
  }
  // The header test consumed the first bytes, which in a plain file are part of the image. A
  // password given for a plain file is ignored.
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    LogFileError(operation.c_str(), "fseek");
    return 17;
  }
  return load_plain(file, size, out);
}

int32_t IDeviceDatabaseSerializeImpl::load_plain(FILE* file, uint64_t size, IDeviceDatabases** out) {
  BackupImageParser parser(BackupImageParser::Mode::Plain, size);
  std::vector<uint8_t> piece(kReadPiece);
  uint64_t read = 0;
  // For a size of 100000 the reads take 65536 and then 34464 bytes. A file that ends early leaves
  // the loop too, and finish judges what was fed.
  while (read < size) {
    const size_t got = std::fread(piece.data(), 1, piece.size(), file);
    if (got == 0) break;
    // A file that grows while it is read is taken at its size when opened.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(got, size - read));
    parser.feed(piece.data(), take);
    read += take;
  }
  if (std::ferror(file)) {
    LogFileError(OperationName("load_database_no_encryption").c_str(), "fread");
    return 17;
  }
  return parser.finish(out, &warning_);
}

int32_t IDeviceDatabaseSerializeImpl::load_protected(FILE* file, uint64_t size, IDeviceDatabases** out,
                                                     const char* password) {
  const std::string operation = OperationName("load_database_encryption");
  const char* op = operation.c_str();
  uint8_t lengthBytes[4];
  if (std::fread(lengthBytes, 1, 4, file) != 4) {
    LogFileError(OperationName("ReadFileEncryptionSaltSize").c_str(), "fread");
    return 17;
  }
  const uint32_t saltLength = Get32(lengthBytes);
  const uint64_t afterLength = size - kProtectedBackupHeaderLength - 4;
  // Tested before the salt is allocated, so a damaged length cannot ask for more memory than the
  // file has bytes.
  if (saltLength == 0 || saltLength > afterLength) {
    DebugLog(1, "[%sReadFileEncryptionSaltSize] Invalid salt length: %u", kPrefix, saltLength);
    return 17;
  }
  std::vector<uint8_t> salt(saltLength);
  if (std::fread(salt.data(), 1, saltLength, file) != saltLength) {
    LogFileError(OperationName("ReadFileEncryptionSalt").c_str(), "fread");
    return 17;
  }
  const uint64_t cipherLength = afterLength - saltLength;
  // AES-CBC works on whole 16-byte blocks, so a body of 40 bytes, with 8 left over, is damaged and
  // is not worth decrypting.
  if (cipherLength < 16 || cipherLength % 16 != 0) {
    DebugLog(1, "[%s] GetFileEncryptionBody failed. ", op);
    return 16;
  }
  Key key(password, salt.data(), saltLength);
  FileInput input{file};
  DecryptOutput output(cipherLength);
  int decoded = 0;
  {
    EngineBinding engine;
    if (!engine.bound) {
      DebugLog(1, "[%s] GetFileEncryptionBody failed. ", op);
      return 17;
    }
    decoded = TOVRIX::AES_CBC_Decode(key.bytes, sizeof key.bytes, 16, kInitialVector, FileInput::Read, &input,
                                     DecryptOutput::Write, &output);
  }
  // Checked before the cipher's result: a failed read also cuts the body short, and would
  // otherwise be reported as a wrong password.
  if (input.failed) {
    LogFileError(OperationName("GetFileEncryptionBody").c_str(), "fread");
    return 17;
  }
  if (decoded != 0 || output.parser == nullptr) {
    DebugLog(1, "[%s] GetFileEncryptionBody failed. ", op);
    return 16;
  }
  // Nothing of the image is told before its check value is known good.
  if (output.crc != output.check) {
    // No system call failed here, so a code is set for LogFileError to print.
    errno = EILSEQ;
    LogFileError(OperationName("GetFileEncryptionBody").c_str(), "CRC32");
    DebugLog(1, "[%s] GetFileEncryptionBody failed. ", op);
    return 16;
  }
  return output.parser->finish(out, &warning_);
}

}  // namespace

// Reads errno on entry, so call it before anything else that could change errno. Codes are printed
// in hexadecimal: 28 appears as 1C.
void LogFileError(const char* operation, const char* call) {
  const int error = errno;
  if (error == 0)
    DebugLog(1, "[%s] %s failed. Error: invalid", operation, call);
  else
    DebugLog(1, "[%s] %s failed. Error: %X", operation, call, static_cast<unsigned>(error));
}

bool create_device_database_serialize(IDeviceDatabaseSerialize** out) {
  if (out != nullptr) *out = new (std::nothrow) IDeviceDatabaseSerializeImpl();
  return true;
}
