#pragma once
// A radio modem kept in the test: the TMP side of the radio (boot, hardware
// id, battery, load flag, digest, line speeds), its AT and Tazmot command
// lines, the generation-2 start dialogue, the radio bootrom, and the
// serial-boot protocol of its generation over a NOR flash. It is a frame
// transport of TMP messages, as the "vandrel" channel is; TunnelCarrier
// carries it inside RAM-loader packets. Faults are plain switches.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "cfp/transport/Transport.h"
#include "cfp/vandrel/link/VandrelClock.h"

namespace cfp_test {

using Bytes = std::vector<uint8_t>;

// Wall time that moves one millisecond per look and jumps over pauses.
class StepClock : public QOR_CFP::VandrelClock {
 public:
  int64_t NowMs() override { return ++now; }
  void SleepMs(int ms) override {
    sleeps.push_back(ms);
    now += ms;
  }
  int64_t now = 0;
  std::vector<int> sleeps;
};

class FakeRadio : public QOR_CFP::Transport {
 public:
  explicit FakeRadio(int generation);

  int Abort() override;
  int Open(int channelKind, int timeoutMs) override;
  int CloseChannel(bool) override { return 0; }
  int Close() override { return 0; }
  int SendFrame(const uint8_t* data, int length) override;
  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) override;
  int DefaultTimeout(int, int minimumMs) override { return minimumMs; }
  int Purge(bool, int, int) override { return 0; }
  int MaxFrameSize() override { return 16384; }

  // Identity and state.
  int generation;
  uint32_t hardwareId;
  bool rejectHardwareId = false;
  Bytes flash;
  uint8_t loadFlag = 0;
  uint8_t digest[20];
  uint32_t battery = 4000;
  uint32_t atSpeed = 115200;
  std::string version = "R01.02.03";
  std::string fsAnswer = "FSOK\r\n";
  bool answerFspu = true;
  bool codeErased = false;
  std::map<std::string, std::string> tazmot;

  // Faults.
  bool silentBootrom = false;
  int refuseStatusWrites = 0;        // Mistrel writes answered status 1 (0x0202)
  bool alwaysBuffer = false;         // Arbeck: every write answered as buffered
  bool outOfOrder = false;           // Arbeck: a flush names a wrong address
  bool badChecksumOnce = false;      // the next answer's checksum is wrong

  // What happened.
  std::vector<Bytes> tmpSent;        // every TMP message the host sent
  std::vector<uint32_t> erasedSectors;
  std::vector<uint32_t> writes;       // addresses of serial-boot writes with data
  Bytes ramImageHeader;              // the bootrom download's 12-byte header
  int kindlepinRequests = 0;
  std::vector<std::string> commands;  // AT and Tazmot lines received
  uint32_t hostSpeed = 115200;
  bool tazmotMode = false;
  int boots = 0;
  bool ramImageRunning = false;

  const Bytes* LastOfType(uint8_t type) const;
  int CountOfType(uint8_t type) const;

 private:
  enum class LineState { kAT, kTazmot, kDialogue, kBootrom, kRamImage };

  void Reply(uint8_t type, const Bytes& body);
  void Line(const std::string& text);
  void Bytes_(const uint8_t* data, size_t count);
  void Boot(uint8_t mode);
  void AtLine(const std::string& text);
  void DialogueLine(const std::string& text);
  void BootromBytes(const uint8_t* data, size_t count);
  void SbepBytes(const uint8_t* data, size_t count);
  void SbepMessage(const Bytes& message);
  void ArbeckMessage(const Bytes& message);
  void MistrelMessage(const Bytes& message);
  void Answer(Bytes message);
  bool Program(uint32_t address, const uint8_t* data, size_t count);
  void EraseSector(uint32_t sector);
  uint32_t RadioSpeed() const;

  std::deque<Bytes> out_;
  LineState line_ = LineState::kAT;
  bool aborted_ = false;
  bool downloadBoot_ = false;
  bool bootromGreeted_ = false;
  uint32_t ramSpeed_ = 115200;
  Bytes input_;
  bool pending_ = false;
  uint32_t pendingAddress_ = 0;
  Bytes pendingData_;
  bool tazmotAfterReset_ = false;
  uint32_t lastError_ = 0;
};

// RAM-loader packets around TMP messages: the tunnel's far end.
class TunnelCarrier : public QOR_CFP::Transport {
 public:
  explicit TunnelCarrier(FakeRadio& radio) : Transport(QOR_CFP::kTransportUsb), radio_(radio) {}
  int Abort() override { return radio_.Abort(); }
  int Open(int, int) override { return 0; }
  int CloseChannel(bool) override { return 0; }
  int Close() override { return 0; }
  int SendFrame(const uint8_t* data, int length) override;
  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) override;
  int DefaultTimeout(int, int minimumMs) override { return minimumMs; }
  int Purge(bool, int, int) override { return 0; }
  int MaxFrameSize() override { return 16384; }

  std::vector<Bytes> packets;  // every packet the host sent
  bool badPackets = false;

 private:
  FakeRadio& radio_;
};

// Radio image files for the tests.
class RadioFileBuilder {
 public:
  RadioFileBuilder& Version(uint32_t version);
  RadioFileBuilder& Block(uint32_t address, const Bytes& bytes);
  RadioFileBuilder& Ids(const std::vector<uint32_t>& ids);   // chunk 4 with the 8 MB chip
  RadioFileBuilder& Regions(const std::vector<std::vector<uint32_t>>& regions);
  RadioFileBuilder& Script(const std::string& text);
  Bytes Build() const;

 private:
  uint32_t version_ = 0x0A010203;
  std::vector<std::pair<uint32_t, Bytes>> blocks_;
  std::vector<uint32_t> ids_;
  std::vector<std::vector<uint32_t>> regions_;
  bool configuration_ = false;
  std::string script_;
};

}  // namespace cfp_test
