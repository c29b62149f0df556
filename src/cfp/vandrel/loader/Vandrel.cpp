/*
 * Brings the radio up through its TMP tunnel, resets it and talks to its firmware over the serial
 * line. ConnectTunnel comes first: it stores the hardware id, and the generation derived from that
 * id picks the serial-boot protocol, line speeds, expected answers and digest support used
 * afterwards. GetVersion and TazmotBegin both reset the radio into execute mode before they talk
 * to it, so they interrupt whatever it was doing. The connection state gates many of the calls,
 * and a separate monitor flag lets TazmotCommands enter the monitor only when needed.
 */
#include "cfp/vandrel/loader/Vandrel.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cfp/model/memory/MemoryRegion.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/transport/Transport.h"
#include "cfp/vandrel/link/VandrelClock.h"
#include "cfp/vandrel/image/VandrelVersion.h"

namespace QOR_CFP {

namespace {

constexpr int kTextWaitMs = 1000;
constexpr uint32_t kFirmwareSpeed = 115200;
constexpr int kTazmotResponseWaitMs = 2000;
constexpr int kTazmotAttempts = 5;
constexpr int kResetAttempts = 3;
constexpr int kVersionTries = 5;
constexpr size_t kVersionAnswerSize = 80;
constexpr size_t kDialogueLineSize = 32;

// The order matters: WaitForStrings gives back the position of the text it met, and kFsErr is the
// position of FSERR.
const char* const kFsAnswers[] = {"FSOK\r\n", "FSBAT\r\n", "FSBC\r\n", "FSERR\r\n"};
constexpr int kFsErr = 3;

}  // namespace

// The clock is resolved before tmp_ is built from it, which holds because clock_ is declared ahead
// of tmp_ in the class; keep that order.
Vandrel::Vandrel(CFP* engine, Transport* transport, Notifier* notifier, VandrelClock* clock)
    : engine_(engine),
      notifier_(notifier),
      transport_(transport),
      clock_(clock != nullptr ? clock : &VandrelClock::Steady()),
      tmp_(transport, notifier, clock_) {}

// The transport is used here, so it must outlive this object.
Vandrel::~Vandrel() {
  if (transport_->CloseChannel(false) == kOk) state_ = kStateIdle;
}

void Vandrel::Log(int level, const char* text) {
  if (notifier_ != nullptr) notifier_->Log(level, text);
}

void Vandrel::Logf(int level, const char* format, ...) {
  // Longer lines are cut to 319 characters, so long radio texts may lose their end in the log.
  char line[320];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Log(level, line);
}

void Vandrel::Progress(int stage, uint64_t value, int64_t extra) {
  if (notifier_ != nullptr) notifier_->Progress(stage, static_cast<int>(value), static_cast<int>(extra));
}

int Vandrel::GetGeneration() const {
  // The id is 0 until ConnectTunnel reads it and also when the radio rejects the request, so both
  // cases count as generation 0.
  if (hardwareId_ == kGeneration1Id) return 1;
  if (hardwareId_ == kGeneration2Id) return 2;
  return 0;
}

int Vandrel::Abort() { return transport_->Abort(); }

int Vandrel::Disconnect() {
  const int rc = transport_->CloseChannel(false);
  // If the channel does not close, the state stays as it was and the object still counts as
  // connected.
  if (rc == kOk) state_ = kStateIdle;
  return rc;
}

// ------------------------------------------------------------- connecting

int Vandrel::PrepareProtocol() {
  // The hardware id must have been read by now, since it decides which protocol object is made. An
  // unknown id gets the Arbeck one.
  switch (GetGeneration()) {
    case 1: sbep_ = std::make_unique<VandrelSBEPInterface_Mistrel>(&tmp_); break;
    case 2: sbep_ = std::make_unique<VandrelSBEPInterface_Tolvane>(&tmp_); break;
    default: sbep_ = std::make_unique<VandrelSBEPInterface_Arbeck>(&tmp_); break;
  }
  const uint32_t length = sbep_->RamImageLength();
  // The buffer is checked as well as the result because the copy below writes straight into it.
  if (ramImage_.SetDataLength(length) != kOk || ramImage_.GetData() == nullptr) {
    Log(kLogError, "Could not set Vandrel ramimage length.");
    return kOutOfMemory;
  }
  // One region covers the whole image, at the load address the protocol object gives.
  ramImage_.SetRegionCount(1);
  ramImage_.SetRegion(0, MemoryRegion(sbep_->RamImageAddress(), length));
  std::memcpy(ramImage_.GetData(), sbep_->RamImageData(), length);
  return kOk;
}

int Vandrel::ConnectTunnel(int tmpTimeoutMs, int bootTimeoutMs, uint32_t linkSpeed, bool prepare) {
  // Kept in a member because ResetRadio waits the same time for later boots.
  bootTimeoutMs_ = bootTimeoutMs < 0 ? 4000 : bootTimeoutMs;
  tmp_.SetTimeout(tmpTimeoutMs);
  Log(kLogProgress, "Connecting to vandrel tunnel...");
  int rc = transport_->Open(kChannelVandrel, -1);
  // A radio loader started a moment ago may not offer its channel yet.
  // The wait is measured on the clock, not by counting pauses, so a pause
  // cut short still waits the whole boot time.
  constexpr int kOpenRetryMs = 50;
  const int64_t deadline = clock_->NowMs() + bootTimeoutMs_;
  // The first try was made above, so a boot time of 0 still gives one attempt. With the default
  // 4000 ms and 50 ms pauses there are at most about 80 more.
  while (rc != kOk && clock_->NowMs() < deadline) {
    clock_->SleepMs(kOpenRetryMs);
    rc = transport_->Open(kChannelVandrel, -1);
  }
  if (rc != kOk) {
    Log(kLogError, "Transport could not open tunnel.");
    return rc;
  }
  // The boot wait starts its own full time-out after the opening phase, so connecting can take
  // about twice the boot time.
  if ((rc = tmp_.WaitForBootComplete(bootTimeoutMs_)) != kOk) {
    Log(kLogError, "Vandrel failed to boot.");
    return rc;
  }
  if ((rc = tmp_.SendHardwareIdRequest()) != kOk) return rc;
  if ((rc = tmp_.ReadHardwareId(&hardwareId_)) != kOk) return rc;
  // Without preparation the radio can be queried, but this call sets up no serial-boot protocol
  // and no line speed.
  if (!prepare) {
    state_ = kStateBooted;
    return kOk;
  }
  // Known radios use 115200 whatever speed the caller asked for; the argument counts for
  // generation 0 alone.
  if (GetGeneration() != 0) linkSpeed = 115200;
  if ((rc = PrepareProtocol()) != kOk) return rc;
  if ((rc = tmp_.SendControlSignalsOut(0, 0, linkSpeed)) != kOk) {
    Log(kLogError, "Could not set Vandrel link baud rate.");
    return rc;
  }
  // The answer is collected here so that the speed change has been acknowledged before the state
  // says booted.
  if ((rc = tmp_.ReadControlSignalsIn()) != kOk) {
    Log(kLogError, "Did not receive control signal response.");
    return rc;
  }
  state_ = kStateBooted;
  return kOk;
}

// ------------------------------------------------------ radio's answers

int Vandrel::GetVoltage(uint32_t* millivolts) {
  if (!Connected()) return kWrongState;
  int rc = tmp_.SendBatteryVoltageRequest();
  if (rc != kOk) {
    Log(kLogError, "Could not retrieve voltage");
    return rc;
  }
  return tmp_.ReadBatteryVoltage(millivolts);
}

int Vandrel::CheckVoltage(uint32_t millivolts) {
  // Tested apart from the ranges, because this value would otherwise end up as out of range
  // instead of unknown. In the ranges below 3700 passes, 3650 is low, and 3000 or 5000 is out of
  // range.
  if (millivolts == 0xFFFFFFFFu) return kRadioBatteryUnknown;
  if (millivolts >= 3700 && millivolts <= 4999) return kOk;
  if (millivolts >= 3001 && millivolts <= 3699) return kRadioBatteryLow;
  return kRadioBatteryRange;
}

int Vandrel::CheckBattery() {
  // Other generations pass without being asked for a voltage.
  if (GetGeneration() != 2) return kOk;
  uint32_t millivolts = 0;
  const int rc = GetVoltage(&millivolts);
  if (rc != kOk) return rc;
  Logf(kLogProgress, "Voltage Level Check: %u", millivolts);
  if (millivolts == 0xFFFFFFFFu) Log(kLogProgress, "Vandrel Voltage unknown or no battery present");
  return CheckVoltage(millivolts);
}

int Vandrel::GetLoadState(bool* lastLoadCompleted) {
  if (!Connected()) return kWrongState;
  // State 2 asks for the flag; in the answer, 0 means that the last load completed.
  int rc = tmp_.SendSetLoadStatus(2);
  if (rc != kOk) {
    Log(kLogError, "Could not query load state.");
    return rc;
  }
  uint8_t state = 0;
  if ((rc = tmp_.ReadLoadStatus(&state)) != kOk) return rc;
  *lastLoadCompleted = state == 0;
  return kOk;
}

int Vandrel::SetLoadFlag(uint8_t state) {
  int rc = tmp_.SendSetLoadStatus(state);
  if (rc != kOk) {
    Log(kLogError, "Could not query load state.");
    return rc;
  }
  uint8_t answer = 0;
  // The returned state is dropped; receiving it is what shows that the radio took the message.
  // There is no connection check here, so the caller must already be connected.
  return tmp_.ReadLoadStatus(&answer);
}

// -------------------------------------------------------------- resets

int Vandrel::StartDialogue(int mode) {
  // The radio sends this greeting by itself after booting, so the dialogue has to follow directly
  // on the boot-complete message and at the right line speed.
  int rc = tmp_.WaitForString("Corramist\r\n", kTextWaitMs);
  if (rc != kOk) return rc;
  if ((rc = tmp_.SendText("FSST\r\n", true)) != kOk) return rc;
  int answer = -1;
  if ((rc = tmp_.WaitForStrings(kFsAnswers, 4, &answer, kTextWaitMs)) != kOk) return rc;
  if (mode == kDownloadMode) {
    if ((rc = tmp_.SendText("FSUBBS\r\n", true)) != kOk) return rc;
    if ((rc = tmp_.WaitForString("Ready To Program UARTB\r\n", kTextWaitMs)) != kOk) return rc;
    // The two lines after the first line end: Kindlepin and code versions.
    const std::string capture = tmp_.Capture();
    // Each line is cut to 31 characters, and a line that is not found stays empty. A capture of
    // "X", "1.2", "no SU version" and the ready text, each ended by CR LF, logs version 1.2 and
    // "Not Loaded".
    char lines[2][kDialogueLineSize] = {};
    size_t at = capture.find("\r\n");
    for (int i = 0; i < 2 && at != std::string::npos; ++i) {
      at += 2;
      const size_t end = capture.find("\r\n", at);
      const std::string line = capture.substr(at, end == std::string::npos ? std::string::npos : end - at);
      std::snprintf(lines[i], sizeof lines[i], "%s", line.c_str());
      // Leaves the position on the line end just found, which the next round steps over; without a
      // further line end the loop stops.
      at = end;
    }
    Logf(kLogProgress, "Vandrel Kindlepin version %s", lines[0]);
    Logf(kLogProgress, "Vandrel code version %s", std::strcmp(lines[1], "no SU version") == 0 ? "Not Loaded" : lines[1]);
    return kOk;
  }
  // Reached in execute mode only. Download mode has already returned, so a file-system error does
  // not keep a radio from being reprogrammed.
  if (answer == kFsErr) return kRadioFileSystemError;
  if ((rc = tmp_.SendText("FSPU\r\n", true)) != kOk) return rc;
  rc = tmp_.WaitForStrings(kFsAnswers, 4, &answer, kTextWaitMs);
  // Silence after the power-up command gets its own code, so callers can tell it from a radio that
  // did not greet at all.
  if (rc == kTimeout) return kNoFsPowerUpAnswer;
  if (rc != kOk) return rc;
  // The firmware may need a while before it takes commands: ten tries of up to a second each. A
  // failed wait leads to another try, a failed send ends at once, and after the last try its wait
  // result is returned.
  for (int i = 0; i < 10; ++i) {
    if ((rc = tmp_.SendText("AT\r\n", true)) != kOk) return rc;
    if ((rc = tmp_.WaitForString("0\r", kTextWaitMs)) == kOk) break;
  }
  return rc;
}

int Vandrel::ResetRadio(int mode) {
  // Any other mode keeps this value, so nothing is sent and the call fails below.
  int rc = kFailed;
  if (mode == kExecuteMode) {
    Log(kLogDetail, "Resetting radio chip in execute mode.");
    rc = tmp_.SendBootVandrel(kTmpBootExecute);
  } else if (mode == kDownloadMode) {
    Log(kLogDetail, "Resetting radio chip in download mode.");
    rc = tmp_.SendBootVandrel(kTmpBootDownload);
  }
  if (rc != kOk) {
    Log(kLogError, "Could not reset radio.");
    return rc;
  }
  if ((rc = tmp_.WaitForBootComplete(bootTimeoutMs_)) != kOk) {
    Log(kLogError, "Radio failed to boot.");
    return rc;
  }
  // Whatever RAM image ran is gone: the next flash operation downloads it again.
  if (state_ > kStateBooted) state_ = kStateBooted;
  // Only this generation goes through the text dialogue; for the others boot complete is enough.
  if (GetGeneration() == 2) {
    // The radio starts its dialogue at 115200: a link left at a RAM
    // image's faster speed would never hear it.
    if (tmp_.LinkSpeed() != 0 && tmp_.LinkSpeed() != kFirmwareSpeed) {
      if ((rc = tmp_.SendControlSignalsOut(0, 0, kFirmwareSpeed)) != kOk) return rc;
      // The answer must be taken before the dialogue, which depends on the new speed being in
      // effect.
      if ((rc = tmp_.ReadControlSignalsIn()) != kOk) return rc;
    }
    if ((rc = StartDialogue(mode)) != kOk) return rc;
  }
  Log(kLogProgress, "Finished waiting for vandrel to boot.");
  return kOk;
}

int Vandrel::ResetRadioRetry(int mode) {
  int rc = kOk;
  for (int attempt = 0; attempt < kResetAttempts; ++attempt) {
    if ((rc = ResetRadio(mode)) == kOk) return kOk;
    Log(kLogError, "Retrying...");
    // The pause also follows the last failed attempt, after which the result of that attempt is
    // returned.
    clock_->SleepMs(500);
  }
  return rc;
}

// ---------------------------------------------------------- line speed

int Vandrel::FindLineSpeed(uint32_t* speed, int* mode) {
  // The likeliest speed stands first, since each wrong one costs three waits of a second: up to 24
  // seconds for all eight, against 3 for a known radio.
  static const uint32_t kGeneration0Speeds[] = {115200, 19200, 38400, 1200, 2400, 4800, 9600, 57600};
  static const uint32_t kKnownSpeeds[] = {115200};
  // In both answer tables position 0 is the AT answer and position 1 the monitor prompt. The mode
  // is taken from that position, so the order must stay the same in both.
  static const char* const kGeneration0Answers[] = {"OK\r", "TAZMOT>"};
  static const char* const kKnownAnswers[] = {"0\r", "TAZMOT>"};
  const bool oldest = GetGeneration() == 0;
  const uint32_t* speeds = oldest ? kGeneration0Speeds : kKnownSpeeds;
  const size_t speedCount = oldest ? std::size(kGeneration0Speeds) : std::size(kKnownSpeeds);
  const char* const* answers = oldest ? kGeneration0Answers : kKnownAnswers;

  Log(kLogProgress, "Trying to find Vandrel's baud rate...");
  // Lets the line settle and drops what is left over from the boot, so old text is not taken for
  // an answer to the first probe.
  clock_->SleepMs(100);
  tmp_.Flush();
  for (size_t s = 0; s < speedCount; ++s) {
    Logf(kLogProgress, "Trying %d bps", static_cast<int>(speeds[s]));
    int rc = tmp_.SendControlSignalsOut(0, 0, speeds[s]);
    if (rc != kOk) {
      Log(kLogError, "Could not set the baud rate for DW.");
      return rc;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      if ((rc = tmp_.SendText("AT\r\n", false)) != kOk) return rc;
      int index = -1;
      rc = tmp_.WaitForStrings(answers, 2, &index, kTextWaitMs);
      // Silence just means a wrong speed or a slow radio and leads to the next try; other errors
      // end the search. The outputs are written only on a match, and the link then stays at the
      // speed found.
      if (rc == kTimeout) continue;
      if (rc != kOk) return rc;
      *mode = index == 1 ? kModeTazmot : kModeAT;
      *speed = speeds[s];
      Logf(kLogProgress, "Vandrel baud rate is %d in %s mode", static_cast<int>(speeds[s]),
           *mode == kModeTazmot ? "Tazmot" : "AT");
      return kOk;
    }
  }
  Log(kLogProgress, "Can't find Vandrel's baud rate.");
  return kNoValidResponse;
}

// ------------------------------------------------------------- version

int Vandrel::ParseVersion(const char* text, uint32_t* version) {
  *version = 0;
  // The form is a letter and three pairs of hexadecimal digits with dots between them, such as
  // R12.34.56. The length test comes before the indexing, so the fixed positions exist.
  if (text == nullptr || std::strlen(text) != 9 || text[3] != '.' || text[6] != '.') return -1;
  uint32_t kind = 0;
  switch (std::toupper(static_cast<unsigned char>(text[0]))) {
    case 'A': kind = 0x0C; break;
    case 'B': kind = 0x0D; break;
    case 'D': kind = 0x05; break;
    case 'I': kind = 0x03; break;
    case 'L': kind = 0x04; break;
    case 'R': kind = 0x0A; break;
    case 'T': kind = 0x0B; break;
    default: return -1;
  }
  uint32_t value = kind;
  // The start of each digit pair, past the letter and the dots. R12.34.56 grows from 0x0A to
  // 0x0A12, 0x0A1234 and finally 0x0A123456.
  for (int at : {1, 4, 7}) {
    uint32_t byte = 0;
    for (int i = 0; i < 2; ++i) {
      const int c = std::tolower(static_cast<unsigned char>(text[at + i]));
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit < 0) return -1;
      byte = byte << 4 | static_cast<uint32_t>(digit);
    }
    value = value << 8 | byte;
  }
  *version = value;
  return 0;
}

void Vandrel::FormatVersion(uint32_t version, char* text, size_t size) { FormatVandrelVersion(version, text, size); }

int Vandrel::GetVersion(uint32_t* version) {
  if (!Connected()) return kWrongState;
  *version = 0;
  bool completed = false;
  int rc = GetLoadState(&completed);
  if (rc != kOk) return rc;
  // An unfinished load is no error here: the caller gets success with version 0, and the radio is
  // not reset.
  if (!completed) return kOk;
  if ((rc = ResetRadioRetry(kExecuteMode)) != kOk) return rc;
  if ((rc = tmp_.SendControlTimings(1024, 20)) != kOk) {
    Log(kLogError, "Could not control the USB data rate.");
    return rc;
  }
  // Generation 2 has already answered AT at its firmware speed during the reset dialogue, so the
  // search is needed for the others alone.
  if (GetGeneration() != 2) {
    uint32_t speed = 0;
    int mode = 0;
    if ((rc = FindLineSpeed(&speed, &mode)) != kOk) return rc;
    if (mode != kModeAT) {
      Log(kLogError, "Device is not in AT mode.");
      return kFailed;
    }
  }
  Log(kLogProgress, "Retrieving version number from Vandrel.");
  // Replaces the time-out given to ConnectTunnel, and it stays replaced after this call.
  tmp_.SetTimeout(1000);
  bool found = false;
  uint32_t value = 0;
  for (int attempt = 0; attempt < kVersionTries && !found; ++attempt) {
    Logf(kLogProgress, "Try no. %d.", attempt);
    tmp_.Flush();
    if ((rc = tmp_.SendText("AT+FREV?\r", true)) != kOk) return rc;
    // The extra byte keeps the text terminated for the search below even when all 80 bytes are
    // filled.
    char answer[kVersionAnswerSize + 1] = {};
    size_t count = 0;
    size_t position = 0;
    while (count < kVersionAnswerSize) {
      uint8_t byte = 0;
      if (tmp_.ReadByte(&byte) != kOk) break;
      answer[count++] = static_cast<char>(byte);
      // A window of nine bytes slides over the answer, with position always count - 9. If the
      // answer is CR LF R12.34.56, the windows at 0 and 1 fail to parse and the one at 2, complete
      // with the eleventh byte, matches.
      if (count < 9) continue;
      char candidate[10] = {};
      std::memcpy(candidate, answer + position, 9);
      if (ParseVersion(candidate, &value) == 0) {
        found = true;
        break;
      }
      ++position;
    }
    // An OK without a version is a definite answer, so no further try is made. Silence or garbled
    // text is asked again, and after five tries becomes kNoValidResponse.
    if (!found && std::strstr(answer, "OK\r") != nullptr) return kFailed;
  }
  if (!found) return kNoValidResponse;
  // These radios write the pairs in decimal although they were parsed as hexadecimal. Id 0
  // includes radios that rejected the id request.
  if (hardwareId_ == 0 || hardwareId_ == 0x505 || hardwareId_ == 0x4000505) {
    Log(kLogProgress, "Converting old-style decimal HardwareID");
    uint32_t converted = value & 0xFF000000u;
    for (int shift : {16, 8, 0}) {
      const uint32_t byte = (value >> shift) & 0xFFu;
      // Reads the two nibbles as decimal digits: 0x12 becomes 12, which is 0x0C. Version
      // 0x0A123456 therefore turns into 0x0A0C2238, its top byte unchanged.
      const uint32_t decimal = ((byte >> 4) * 10) % 100 + (byte & 0x0Fu) % 10;
      converted |= decimal << shift;
    }
    value = converted;
  }
  *version = value;
  Log(kLogProgress, "Got version #");
  return kOk;
}

// -------------------------------------------------------------- Tazmot

int Vandrel::TazmotBegin() {
  if (!Connected()) return kWrongState;
  int rc = ResetRadioRetry(kExecuteMode);
  if (rc != kOk) return rc;
  uint32_t speed = 0;
  int mode = 0;
  if ((rc = FindLineSpeed(&speed, &mode)) != kOk) return rc;
  if ((rc = tmp_.SendControlTimings(1024, 0)) != kOk) {
    Log(kLogError, "Could not control the USB data rate.");
    return rc;
  }
  const int generation = GetGeneration();
  // A radio found at the monitor prompt already needs no switching command.
  if (mode == kModeAT) {
    if (generation == 0) {
      if ((rc = tmp_.SendText("AT+MTEST=CPW,14,1,188,82\r\n", false)) != kOk) return rc;
      if (tmp_.WaitForString("OK\r", kTextWaitMs) != kOk) return kOk;
    } else if (generation == 1) {
      if ((rc = tmp_.SendText("AT+WVMODE=4\r\n", false)) != kOk) return rc;
      if ((rc = tmp_.SendControlSignalsOut(0x10000, 0x10000, 0)) != kOk) return rc;
      if ((rc = tmp_.ReadControlSignalsIn()) != kOk) return rc;
    } else {
      if ((rc = tmp_.SendText("AT+WVMODE=4\r\n", false)) != kOk) return rc;
      // Gives the radio time to react, then clears its output so the monitor dialogue starts with
      // an empty line.
      clock_->SleepMs(100);
      if ((rc = tmp_.Flush()) != kOk) return rc;
    }
    // Generations 1 and 2 get a full second to change over; generation 0 gets half a second and is
    // then reset, which brings it up again after the command.
    clock_->SleepMs(500);
    if (generation != 0)
      clock_->SleepMs(500);
    else if ((rc = ResetRadioRetry(kExecuteMode)) != kOk)
      return rc;
  }
  // Generation 1 is probed again and must now show the monitor prompt; the first search only told
  // which mode it was in before.
  if (generation == 1) {
    if ((rc = FindLineSpeed(&speed, &mode)) != kOk) return rc;
    if (mode != kModeTazmot) return kFailed;
  }
  // The value that InMonitorMode and TazmotCommands test. It is set last, so a failure on the way
  // does not mark the monitor as entered.
  monitor_ = 2;
  return kOk;
}

int Vandrel::TazmotCommands(const std::vector<TazmotPair>& pairs) {
  if (!Connected()) return kWrongState;
  // Ends every command and the empty line that asks for a prompt.
  const char* lineEnd = GetGeneration() == 2 ? "\r" : "\r\n";
  int rc = kOk;
  if (monitor_ != 2) {
    Log(kLogWarning, "Putting Vandrel in Tazmot mode - trying at 115200");
    if ((rc = TazmotBegin()) != kOk) return rc;
  }
  size_t count = 0;
  while (count < pairs.size() && pairs[count].command != nullptr) ++count;
  // The total is known before the first command, so progress can be given as a percentage.
  Progress(kStageRadioDigest, 0, 0);
  for (size_t done = 0; done < count; ++done) {
    const TazmotPair& pair = pairs[done];
    // Texts are checked when their pair is reached, so the pairs before a bad one have already run
    // on the radio.
    if (pair.command[0] == 0) {
      Log(kLogError, "Zero-length command encountered.");
      return 1;
    }
    if (pair.response != nullptr && pair.response[0] == 0) {
      Log(kLogError, "Zero-length response encountered.");
      return 1;
    }
    bool matched = false;
    // A command whose response does not come is sent again, up to five times, so script commands
    // must bear being repeated.
    for (int attempt = 0; attempt < kTazmotAttempts && !matched; ++attempt) {
      tmp_.Flush();
      if ((rc = tmp_.SendText(lineEnd, false)) != kOk) return rc;
      // The empty line makes the monitor print a fresh prompt, which shows that it is ready. A
      // missing prompt ends the script at once instead of using up the attempts.
      if ((rc = tmp_.WaitForString("TAZMOT> ", kTextWaitMs)) != kOk) {
        Log(kLogError, "Timed out waiting for DW prompt.");
        return rc;
      }
      Logf(kLogDetail, "Attempting TAZMOT command: %s", pair.command);
      std::string line = std::string(pair.command) + lineEnd;
      if ((rc = tmp_.SendText(line.c_str(), false)) != kOk) {
        Log(kLogError, "SendPktData() failed to send command.");
        return rc;
      }
      // With no expected response there is nothing to judge by: the command counts as done once
      // sent.
      if (pair.response == nullptr) {
        tmp_.Flush();
        matched = true;
        break;
      }
      rc = tmp_.WaitForString(pair.response, kTazmotResponseWaitMs);
      if (rc == kOk) {
        Logf(kLogProgress, "Got desired response: %.254s", pair.response);
        // Only a time-out leads to another attempt, after logging what the radio sent instead;
        // other errors end the script.
        matched = true;
      } else if (rc == kTimeout) {
        char captured[256];
        tmp_.GetCapture(captured, sizeof captured);
        Logf(kLogError, "Unexpected response: %s", captured);
      } else {
        Log(kLogError, "Failed while waiting for response...");
        return rc;
      }
    }
    if (!matched) {
      Log(kLogError, "Timed out waiting for response...");
      return kTimeout;
    }
    // With three pairs this reports 33, 66 and 100. The division is reached only when there is at
    // least one pair.
    Progress(kStageRadioDigest, (done + 1) * 100 / count, static_cast<int64_t>(done + 1));
  }
  Progress(kStageRadioDigest, 100, static_cast<int64_t>(count));
  Log(kLogProgress, "Delaying for 500 ms to flush codeplug writes.");
  clock_->SleepMs(500);
  return kOk;
}

int Vandrel::ParseTazmotScript(char* text, std::vector<TazmotPair>* pairs) {
  pairs->clear();
  if (text == nullptr) return kEmptyScript;
  // Taken before the line feeds become terminators, because afterwards strlen would stop at the
  // end of the first line.
  char* const end = text + std::strlen(text);
  for (char* p = text; p < end; ++p)
    if (*p == '\n') *p = 0;
  const char* command = nullptr;
  char* next = nullptr;
  // The end itself is included, so text that ends in a line feed yields one last empty line. That
  // line can serve as the blank response of the command before it.
  for (char* line = text; line <= end; line = next) {
    // Must be worked out before the trimming and the cut at the carriage return, which would
    // otherwise make the line look shorter and the next one start inside it.
    next = line + std::strlen(line) + 1;
    while (*line == ' ' || *line == '\t' || *line == '\r') ++line;
    if (char* cr = std::strchr(line, '\r')) *cr = 0;
    const bool empty = *line == 0;
    // Lines alternate between command and response. Blank lines before a command are skipped,
    // while a blank line right after one means that no response is expected. The lines VER, OK,
    // blank, RST, blank give VER with OK and RST with null.
    if (command == nullptr) {
      if (!empty) command = line;
      continue;
    }
    pairs->push_back({command, empty ? nullptr : line});
    command = nullptr;
  }
  // The text ended right after a command, which then expects no response.
  if (command != nullptr) pairs->push_back({command, nullptr});
  if (pairs->empty()) return kEmptyScript;
  // The null command that TazmotCommands stops at. The pairs point into the text, so the caller
  // must keep it alive and unchanged while they are in use.
  pairs->push_back({nullptr, nullptr});
  return kOk;
}

// -------------------------------------------------------------- digest

int Vandrel::EraseDigest() {
  // Having nothing to erase counts as success, so callers need not ask for the generation first. A
  // repeated call sends nothing.
  if (GetGeneration() != 2 || digestErased_) return kOk;
  Log(kLogProgress, "Erasing digest.");
  int rc = tmp_.SendDigestRequest(kTmpDigestErase, nullptr);
  if (rc != kOk) return rc;
  if ((rc = tmp_.WaitFor(kTmpDigestResponse)) != kOk) return rc;
  // Set only after the radio has answered, so a failed erase is attempted again on the next call.
  digestErased_ = true;
  Log(kLogProgress, "Digest erased successfully.");
  return kOk;
}

int Vandrel::ReadDigest(uint8_t* digest) {
  // Reading or updating without digest support is an error, unlike erasing, because the caller
  // expects a result.
  if (GetGeneration() != 2) return kUnsupportedCommand;
  const int rc = tmp_.SendDigestRequest(kTmpDigestRead, nullptr);
  if (rc != kOk) return rc;
  return tmp_.ReadDigest(digest);
}

int Vandrel::UpdateDigest(const uint8_t* digest) {
  if (GetGeneration() != 2) return kUnsupportedCommand;
  int rc = tmp_.SendDigestRequest(kTmpDigestUpdate, digest);
  // Success means that an answer of this type came; the digest it carries is not compared here.
  if (rc == kOk) rc = tmp_.WaitFor(kTmpDigestResponse);
  Log(kLogProgress, "Vandrel digest updated");
  return rc;
}

// Both pointers must give 20 readable bytes.
bool Vandrel::CompareDigest(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, kDigestSize) == 0; }

}  // namespace QOR_CFP
