/*
 * Moves a file into a folder under a name that is free there. MoveKeptFile takes a candidate from
 * FirstFreeName and claims it with a hard link, or with an exclusively created copy where linking
 * is not possible. Both claims fail on a name taken since the test, and the next round then looks
 * for another.
 */
#include "loader/entry/KeptFileMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// lstat does not follow links, so even a dangling symbolic link counts as a taken name.
bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Copies into a new file (never over an existing one), synced before the
// original goes.
bool CopyThrough(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat info {};
  // Regular files only: reading a pipe or a device might not end.
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return false;
  }
  // O_EXCL makes the open fail when the name exists, so no existing file is overwritten.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; done < got && ok;) {
      // A write may take fewer bytes than asked; the loop goes on from `done` until the block is
      // out.
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) ok = false;
      else done += put;
    }
    if (!ok) break;
  }
  ok = ok && fsync(out) == 0;
  // The close stands before "&& ok" so that it runs after an earlier error too, and its own error
  // counts as a failed copy.
  ok = close(out) == 0 && ok;
  close(in);
  if (!ok) {
    unlink(to.c_str());
    return false;
  }
  return unlink(from.c_str()) == 0;
}

}  // namespace

std::string FirstFreeName(const std::string& folder, const std::string& name) {
  std::string candidate = folder + "/" + name;
  if (!Exists(candidate)) return candidate;
  const size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: "run.log" gives "run-1.log", but ".log"
  // gives ".log-1".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  for (unsigned n = 1;; ++n) {
    candidate = folder + "/" + stem + "-" + std::to_string(n) + extension;
    if (!Exists(candidate)) return candidate;
  }
}

bool MoveKeptFile(const std::string& file, const std::string& folder, std::string* movedTo) {
  const size_t slash = file.find_last_of('/');
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  if (name.empty()) return false;
  // The same file already in its place stays.
  if ((slash == std::string::npos ? std::string(".") : file.substr(0, slash)) == folder) {
    if (movedTo) *movedTo = file;
    return true;
  }
  // The limit ends the search if other programs keep taking the chosen names.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string target = FirstFreeName(folder, name);
    // A hard link never replaces an existing name; renaming over a name
    // taken in between would.
    if (link(file.c_str(), target.c_str()) == 0) {
      unlink(file.c_str());
      if (movedTo) *movedTo = target;
      return true;
    }
    if (errno == EEXIST) continue;
    // With these errors a link cannot be made here, for example across file systems, but a copy
    // still may work; other errors end the move.
    if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return false;
    if (CopyThrough(file, target)) {
      if (movedTo) *movedTo = target;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}
