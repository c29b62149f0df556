/*
 * Converts a fault to and from one line of text and keeps faults in a list that several threads
 * may read and change. The known kinds form one set for the whole process, and parsing accepts
 * only those, so a personality has to register its own kind before a line naming it is read.
 * Lookups hand out copies, which stay usable after the list has changed.
 */
#include "platform/devsim/simulator/Faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

namespace devsim {

namespace {

std::mutex& KindLock() {
  static std::mutex lock;
  return lock;
}

std::set<std::string>& Kinds() {
  static std::set<std::string> kinds = {kFaultDrop,        kFaultShortFrame,     kFaultDelay,
                                        kFaultRefuse,      kFaultCloseAfter,     kFaultStallWrites,
                                        kFaultShrinkingQueue, kFaultCorruptCrc, kFaultWrongSequence};
  return kinds;
}

}  // namespace

bool Fault::Names(int64_t number) const { return std::find(args.begin(), args.end(), number) != args.end(); }

void RegisterFaultKind(const std::string& kind) {
  std::lock_guard<std::mutex> hold(KindLock());
  Kinds().insert(kind);
}

bool IsKnownFaultKind(const std::string& kind) {
  std::lock_guard<std::mutex> hold(KindLock());
  return Kinds().count(kind) != 0;
}

bool ParseFault(const std::string& line, Fault* fault) {
  std::istringstream words(line);
  // Filled in first, so the caller's fault stays untouched when the line is rejected.
  Fault f;
  if (!(words >> f.channel >> f.kind)) return false;
  // Channel names may hold blanks ("QOR UPL"): written with "+" for them.
  std::replace(f.channel.begin(), f.channel.end(), '+', ' ');
  if (!IsKnownFaultKind(f.kind)) return false;
  std::string word;
  while (words >> word) {
    char* end = nullptr;
    errno = 0;
    // Base 0 takes decimal, hex and octal: "0x10" gives 16 and "010" gives 8. Trailing characters,
    // as in "12ms", or a value beyond 64 bits reject the whole line.
    long long v = std::strtoll(word.c_str(), &end, 0);
    if (*end || end == word.c_str() || errno == ERANGE) return false;
    f.args.push_back(v);
  }
  *fault = f;
  return true;
}

std::string FormatFault(const Fault& fault) {
  std::string channel = fault.channel;
  std::replace(channel.begin(), channel.end(), ' ', '+');
  std::string line = channel + " " + fault.kind;
  for (int64_t v : fault.args) line += " " + std::to_string(v);
  return line;
}

void FaultSet::Add(const Fault& fault) {
  std::lock_guard<std::mutex> hold(lock_);
  faults_.push_back(fault);
}

void FaultSet::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  faults_.clear();
}

std::optional<Fault> FaultSet::Find(const std::string& channel, const std::string& kind) const {
  std::lock_guard<std::mutex> hold(lock_);
  // The earliest added match wins, even over a closer one: with "* delay 5" added before "QOR UPL
  // delay 9", a lookup for "QOR UPL" gives 5.
  for (const Fault& f : faults_)
    if (f.kind == kind && (f.channel == channel || f.channel == "*")) return f;
  return std::nullopt;
}

std::vector<Fault> FaultSet::All() const {
  std::lock_guard<std::mutex> hold(lock_);
  return faults_;
}

void FaultSet::Replace(std::vector<Fault> faults) {
  std::lock_guard<std::mutex> hold(lock_);
  faults_ = std::move(faults);
}

}  // namespace devsim
