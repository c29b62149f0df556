/*
 * Records a logger's messages between Start and Stop as a listener; the lines can be read only
 * after Stop. Listeners are keyed by callback and takers share OnMessage, so a logger serves one
 * taker at a time.
 */
#include "logging/clogger/CLoggerSnapshotTaker.h"

#include "logging/clogger/CLogger.h"

CLoggerSnapshotTaker::CLoggerSnapshotTaker(CLogger& logger, int32_t maxPriority, uint32_t limit)
    : logger_(logger), maxPriority_(maxPriority), limit_(limit) {}

// Unregisters first, so the logger keeps no pointer to a destroyed taker.
CLoggerSnapshotTaker::~CLoggerSnapshotTaker() { Stop(); }

// The logger's lock comes first, then ours: the listener is (un)registered
// while ours is not held.
void CLoggerSnapshotTaker::Start() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
    started_ = true;
  }
  logger_.RegisterListener(this, &CLoggerSnapshotTaker::OnMessage);
}

void CLoggerSnapshotTaker::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    started_ = false;
  }
  logger_.UnregisterListener(&CLoggerSnapshotTaker::OnMessage);
}

int32_t CLoggerSnapshotTaker::GetLineCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return started_ ? -1 : static_cast<int32_t>(lines_.size());
}

const char* CLoggerSnapshotTaker::GetLine(uint32_t index) {
  std::lock_guard<std::mutex> hold(lock_);
  if (started_ || index >= lines_.size()) return nullptr;
  return lines_[index].c_str();
}

void CLoggerSnapshotTaker::OnMessage(void* context, int32_t priority, const char* text) {
  auto* taker = static_cast<CLoggerSnapshotTaker*>(context);
  if (!taker || !text) return;
  std::lock_guard<std::mutex> hold(taker->lock_);
  // Rechecked because a message can arrive after Stop clears the flag but before it unregisters.
  if (!taker->started_ || priority > taker->maxPriority_) return;
  // With limit 2, a fourth line pushes out the first, leaving three.
  if (taker->lines_.size() > taker->limit_) taker->lines_.pop_front();
  taker->lines_.emplace_back(text);
}
