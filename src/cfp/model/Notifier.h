#pragma once
// The engine's one callback interface. The engine and everything it makes
// keep a plain pointer to it and never own it: the notifier outlives them.

namespace QOR_CFP {

// Log levels of Notifier::Log.
enum LogLevel : int {
  kLogError = 1,
  kLogWarning = 2,
  kLogProgress = 3,
  kLogDetail = 4,
  kLogTrace = 5,
};

// Progress stages of Notifier::Progress.
enum ProgressStage : int {
  kStageBootromConnect = 0,
  kStageRadioDownload = 1,
  kStageBootromConnected = 2,
  kStageRamImageUpload = 3,
  kStageErase = 4,
  kStageDump = 5,
  kStageEraseWrite = 6,
  kStageRadioDigest = 7,
  kStageVerify = 8,
  kStageToolAuthentication = 9,
  kStageToolAuthReplyUsed = 10,
  kStageRadioRamImage = 11,
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // value: a percentage unless the stage says otherwise; extra: an
  // address, a byte count or -1.
  virtual void Progress(int stage, int value, int extra) = 0;
  // The device password as typed, or null when the user gives none.
  virtual const char* GetPassword(int triesLeft) = 0;
  // Called at the caller's poll interval while a bootrom connection waits.
  virtual void Poll() = 0;
  virtual void Log(int level, const char* text) = 0;
  // printf-style report text.
  virtual void Print(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  // Nothing in the engine calls this one.
  virtual void Reserved(int /*value*/) {}
};

}  // namespace QOR_CFP
