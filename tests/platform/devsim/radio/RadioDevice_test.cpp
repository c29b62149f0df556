// The simulated radio driven by scripted host messages: TMP answers, line
// speeds, the firmware's texts, the start dialogue, the radio bootrom and
// the serial-boot protocol of each generation.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "platform/devsim/radio/RadioPersonality.h"
#include "platform/devsim/radio/RadioTestData.h"
#include "platform/devsim/radio/SbepDeviceSide.h"
#include "platform/devsim/radio/TmpDeviceSide.h"

namespace {

using devsim::MakeTmpMessage;
using Bytes = std::vector<uint8_t>;

// Low byte first, the order of the words in TMP bodies: 3650 is 0x0E42 and becomes 42 0E 00 00.
// The serial-boot messages further down use high byte first instead.
Bytes Le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Drives one radio endpoint without a channel or a thread. Send passes a message to OnMessage, and
// the callback given in Reopen collects the answers in replies_; Line, Boot and HostSpeed build on
// Send. Tests call Make first, since the other helpers need the device and the radio it creates.
class RadioTest : public ::testing::Test {
 protected:
  void SetUp() override { devsim::RegisterRadioPersonality(); }
  // The events are printed before Drop, because Drop deletes the folder they are read from.
  void TearDown() override {
    if (HasFailure() && !name_.empty())
      for (const std::string& line : devsim::ReadEvents(name_)) std::printf("event: %s\n", line.c_str());
    Drop();
  }
  // The radio goes first because it was built on a reference to the device, and the folder goes
  // last, when neither object is left to use it. A test that makes a second device calls this in
  // between: Make overwrites name_, and the first folder would otherwise stay behind.
  void Drop() {
    radio_.reset();
    device_.reset();
    if (!name_.empty()) devsim::RemoveDeviceFolder(name_);
  }
  // A device folder with a radio of the generation; the folder's radio
  // settings come from `settings` when given.
  void Make(uint32_t generation, const std::string& settings = "", bool withBootstrap = false) {
    devsim::DeviceIdentity id;
    id.pin = 0x2A00 + generation;
    id.guid = "{00002A00-0000-4000-8000-000000000001}";
    id.radioGeneration = generation;
    std::string error;
    name_ = "radio" + std::to_string(generation);
    ASSERT_TRUE(devsim::CreateDeviceFolder(name_, id, devsim::DeviceMode::Os, {}, &error)) << error;
    // The settings have to be in the folder before Reopen builds the radio at the end of Make.
    if (!settings.empty()) {
      ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath(name_) / "radio", settings));
    }
    if (withBootstrap) {
      // This flash handle lives only inside the block, so it is gone before the radio opens its
      // own in Reopen.
      auto flash = devsim::OpenRadioFlash(name_, generation, &error);
      ASSERT_TRUE(flash) << error;
      Bytes block = devsim::SampleBootstrapBlock("KP 2.01");
      ASSERT_TRUE(flash->Program(0, block.data(), uint32_t(block.size())));
    }
    int fd = devsim::TryLockDevice(name_);
    ASSERT_GE(fd, 0);
    device_ = std::make_shared<devsim::SimulatedDevice>(name_, id, devsim::DeviceMode::Os, fd);
    Reopen();
  }
  // Replaces only the radio and keeps the device with its faults, so any state that survives must
  // have come from the folder or the device. If no endpoint can be made, the folder's events
  // become the failure message.
  void Reopen() {
    radio_ = devsim::MakeRadioEndpoint(*device_, [this](Bytes m) { replies_.push_back(std::move(m)); });
    std::string events;
    for (const std::string& line : devsim::ReadEvents(name_)) events += line + "\n";
    ASSERT_TRUE(radio_) << events;
  }
  void AddFault(const std::string& line) {
    devsim::Fault f;
    ASSERT_TRUE(devsim::ParseFault(line, &f)) << line;
    device_->Faults().Add(f);
  }

  // Sends one message; gives the replies it drew.
  std::vector<Bytes> Send(uint8_t type, const Bytes& body = {}) {
    // Old replies are dropped first, so the result holds just what this message drew. It is copied
    // right after OnMessage returns, which works because the radio answers within that call.
    replies_.clear();
    Bytes m = MakeTmpMessage(type, body);
    radio_->OnMessage(m.data(), m.size());
    return replies_;
  }
  // Sends serial bytes; checks the DATA_SENT and gives the bytes that came
  // back.
  Bytes Line(const Bytes& bytes) {
    std::vector<Bytes> r = Send(devsim::kTmpData, bytes);
    EXPECT_FALSE(r.empty());
    if (!r.empty()) {
      EXPECT_EQ(r[0], MakeTmpMessage(devsim::kTmpDataSent));
    }
    return DataOf(r, 1);
  }
  std::string Line(const std::string& text) { return Text(Line(Str(text))); }
  // Joins the bodies of the data messages from index `from` on, skipping the 4-byte header of
  // each. Another message type among them is a failure. Callers pass 1 to step over the leading
  // acknowledgement, and an empty list gives empty output.
  static Bytes DataOf(const std::vector<Bytes>& r, size_t from = 0) {
    Bytes out;
    for (size_t i = from; i < r.size(); ++i) {
      EXPECT_EQ(r[i][0], devsim::kTmpData);
      out.insert(out.end(), r[i].begin() + 4, r[i].end());
    }
    return out;
  }
  std::string Boot(uint8_t mode) {
    // The completion notice must come first; what is left is the text the radio printed while
    // starting, empty for a silent start.
    std::vector<Bytes> r = Send(devsim::kTmpBootVandrel, {mode});
    EXPECT_FALSE(r.empty());
    if (!r.empty()) {
      EXPECT_EQ(r[0], MakeTmpMessage(devsim::kTmpBootVandrelComplete));
    }
    return Text(DataOf(r, 1));
  }
  void HostSpeed(uint32_t speed) {
    // The body is three words with the speed in the third, so 19200 ends it as 00 4B 00 00. This
    // moves the host side alone; the radio's own line speed stays as it was.
    Bytes body = Le(0);
    Bytes mask = Le(0), s = Le(speed);
    body.insert(body.end(), mask.begin(), mask.end());
    body.insert(body.end(), s.begin(), s.end());
    std::vector<Bytes> r = Send(devsim::kTmpControlSignalsOut, body);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], devsim::kTmpControlSignalsIn);
  }
  // Downloads the generation's test RAM image through the bootrom; gives
  // the bytes the radio sent back.
  Bytes Download(uint32_t generation, bool spoilChecksum = false, size_t piece = 512) {
    const devsim::RadioRamImage& image = devsim::TestRadioRamImage(generation);
    // The header is 12 bytes: four fixed ones, the address and the 16-bit length with the high
    // byte first, and two zeros.
    Bytes header{0x55, 0x55, 0x55, 0xAA};
    for (int i = 3; i >= 0; --i) header.push_back(uint8_t(image.address >> (8 * i)));
    header.push_back(uint8_t(image.bytes.size() >> 8));
    header.push_back(uint8_t(image.bytes.size()));
    header.push_back(0);
    header.push_back(0);
    uint8_t sum = 0;
    // The sum leaves out the four fixed bytes and takes in the address, the length and the image.
    // The two trailing zeros would not change it.
    for (size_t i = 4; i < 10; ++i) sum = uint8_t(sum + header[i]);
    for (uint8_t b : image.bytes) sum = uint8_t(sum + b);
    Bytes back = Line(header);
    // The image goes out in pieces of any nonzero size, the last one cut to what is left. The
    // bootrom has to put them together, so a test can vary `piece` to move the boundaries.
    for (size_t at = 0; at < image.bytes.size(); at += piece) {
      Bytes part(image.bytes.begin() + long(at), image.bytes.begin() + long(std::min(at + piece, image.bytes.size())));
      Bytes got = Line(part);
      back.insert(back.end(), got.begin(), got.end());
    }
    // The closing byte is the complement of the sum, so a sum of 0x3C is sent as 0xC3. Spoiling it
    // flips the lowest bit and leaves everything else correct.
    Bytes got = Line(Bytes{uint8_t(~sum ^ (spoilChecksum ? 1 : 0))});
    back.insert(back.end(), got.begin(), got.end());
    return back;
  }
  // Boots the generation's RAM image (generation 0 via "aA" at 19200).
  void IntoRamImage(uint32_t generation) {
    // Generation 2 reaches its bootrom through the start dialogue; the other generations enter it
    // silently on a download boot.
    if (generation == 2) {
      EXPECT_EQ(Boot(2), "Corramist\r\n");
      EXPECT_EQ(Line("FSST\r\n"), "FSOK\r\n");
      EXPECT_NE(Line("FSUBBS\r\n"), "");
    } else {
      EXPECT_EQ(Boot(2), "");
    }
    if (generation == 0) {
      // The generation 0 bootrom listens at 19200 while the host side starts at 115200, so without
      // this change neither "aA" nor the download would get through.
      HostSpeed(19200);
      EXPECT_EQ(Line("aA"), "Z");
    }
    EXPECT_EQ(Download(generation), Bytes{0x06});
    // The started RAM image runs at 115200, so the host side has to follow before the first
    // request.
    if (generation == 0) HostSpeed(115200);
  }
  static Bytes Seal(Bytes m) { return devsim::SbepSealed(std::move(m)); }
  // Reaches the radio's flash store directly, past the serial protocol. Tests use it to prepare
  // contents and to see what a request really changed.
  devsim::FlashStore& Flash() { return radio_->Radio().Flash(); }
  Bytes ReadFlash(uint32_t address, uint32_t count) {
    Bytes b(count);
    Flash().Read(address, count, b.data());
    return b;
  }

  std::string name_;
  std::shared_ptr<devsim::SimulatedDevice> device_;
  // Declared after device_, which it refers to, so that it is also destroyed before it.
  std::unique_ptr<devsim::TmpDeviceSide> radio_;
  std::vector<Bytes> replies_;
};

TEST_F(RadioTest, TmpAnswersEveryRequestAndRejectsTheUnknown) {
  Make(2, "battery = 3650\n");
  EXPECT_EQ(Send(devsim::kTmpInfoRequest), std::vector<Bytes>{MakeTmpMessage(2, Le(devsim::kRadioTunnelVersion))});
  EXPECT_EQ(Send(devsim::kTmpBatteryRequest), std::vector<Bytes>{MakeTmpMessage(14, Le(3650))});
  EXPECT_EQ(Send(devsim::kTmpHardwareIdRequest), std::vector<Bytes>{MakeTmpMessage(17, Le(0x84000F05))});
  EXPECT_TRUE(Send(devsim::kTmpControlTimings, {0, 4, 20, 0}).empty());
  // Type 15 is not a request the radio knows, and 4 is not a boot mode; both draw a reject instead
  // of silence.
  EXPECT_EQ(Send(15), std::vector<Bytes>{MakeTmpMessage(devsim::kTmpCodeReject)});
  EXPECT_EQ(Send(devsim::kTmpBootVandrel, {4}), std::vector<Bytes>{MakeTmpMessage(devsim::kTmpCodeReject)});
  // A length field that disagrees with the message.
  replies_.clear();
  Bytes bad = MakeTmpMessage(devsim::kTmpBatteryRequest);
  // The message has no body, so a length byte of 5 contradicts its size. The second try passes
  // only 3 bytes, fewer than the 4-byte header.
  bad[2] = 5;
  radio_->OnMessage(bad.data(), bad.size());
  EXPECT_EQ(replies_, std::vector<Bytes>{MakeTmpMessage(devsim::kTmpCodeReject)});
  replies_.clear();
  radio_->OnMessage(bad.data(), 3);
  EXPECT_EQ(replies_, std::vector<Bytes>{MakeTmpMessage(devsim::kTmpCodeReject)});
}

TEST_F(RadioTest, HardwareIdsByGenerationAndFolder) {
  Make(1);
  EXPECT_EQ(Send(devsim::kTmpHardwareIdRequest), std::vector<Bytes>{MakeTmpMessage(17, Le(0x04000905))});
  Drop();
  Make(0, "hardware_id = reject\n");
  EXPECT_EQ(Send(devsim::kTmpHardwareIdRequest), std::vector<Bytes>{MakeTmpMessage(devsim::kTmpCodeReject)});
  // Generation 0 keeps no digest.
  EXPECT_EQ(Send(devsim::kTmpDigestRequest, Bytes(21, 2)), std::vector<Bytes>{MakeTmpMessage(devsim::kTmpCodeReject)});
}

// The radio's flash folder is made owner-only; one that is a link is
// refused, and what it points at is left alone.
TEST_F(RadioTest, RadioFlashFolderIsPrivateAndNeverALink) {
  devsim::DeviceIdentity id;
  id.pin = 0x2A10;
  id.guid = "{00002A10-0000-4000-8000-000000000001}";
  std::string error;
  name_ = "radiofolder";
  ASSERT_TRUE(devsim::CreateDeviceFolder(name_, id, devsim::DeviceMode::Os, {}, &error)) << error;
  // With the umask cleared, the mode seen below comes from OpenRadioFlash alone. A umask such as
  // 077 would turn 0777 into 0700 and hide a folder created too open. The old mask is put back at
  // once because it belongs to the whole process.
  const mode_t mask = ::umask(0);
  auto flash = devsim::OpenRadioFlash(name_, 1, &error);
  ::umask(mask);
  ASSERT_TRUE(flash) << error;
  flash.reset();
  struct stat st {};
  ASSERT_EQ(::lstat(devsim::RadioFlashFolder(name_).c_str(), &st), 0);
  // The mask keeps the permission and special bits and drops the file type that lstat also
  // reports.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const std::filesystem::path elsewhere = devsim::DevicesFolder().parent_path() / "elsewhere";
  ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
  ::chmod(elsewhere.c_str(), 0755);
  // The real folder has to go first, because a link cannot be created over an existing name.
  std::filesystem::remove_all(devsim::RadioFlashFolder(name_));
  std::filesystem::create_directory_symlink(elsewhere, devsim::RadioFlashFolder(name_));
  EXPECT_FALSE(devsim::OpenRadioFlash(name_, 1, &error));
  // The target must stay empty and keep mode 0755, which shows that the link was refused before
  // anything was written or changed through it.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(RadioTest, LoadFlagAndDigestAreKeptInTheFolder) {
  Make(2);
  // The body byte chooses the action: 2 only reads the flag, 1 sets it and 0 clears it. The answer
  // carries the flag as it then stands.
  EXPECT_EQ(Send(devsim::kTmpSetLoadStatus, {2}), std::vector<Bytes>{MakeTmpMessage(10, {0})});
  EXPECT_EQ(Send(devsim::kTmpSetLoadStatus, {1}), std::vector<Bytes>{MakeTmpMessage(10, {1})});
  // Digest messages are one leading byte and 20 digest bytes. In a request that byte is 2 to read,
  // 1 to update and 0 to erase; in the answer it is 0. A digest never written reads as all 0xFF.
  Bytes erased(21, 0xFF);
  erased[0] = 0;
  Bytes read(21, 0);
  read[0] = 2;
  EXPECT_EQ(Send(devsim::kTmpDigestRequest, read), std::vector<Bytes>{MakeTmpMessage(19, erased)});
  Bytes update{1};
  for (int i = 0; i < 20; ++i) update.push_back(uint8_t(i * 3));
  Bytes updated = update;
  updated[0] = 0;
  EXPECT_EQ(Send(devsim::kTmpDigestRequest, update), std::vector<Bytes>{MakeTmpMessage(19, updated)});

  // A new connection reads both back from the folder.
  Reopen();
  EXPECT_EQ(Send(devsim::kTmpSetLoadStatus, {2}), std::vector<Bytes>{MakeTmpMessage(10, {1})});
  EXPECT_EQ(Send(devsim::kTmpDigestRequest, read), std::vector<Bytes>{MakeTmpMessage(19, updated)});
  EXPECT_EQ(Send(devsim::kTmpDigestRequest, Bytes(21, 0)), std::vector<Bytes>{MakeTmpMessage(19, erased)});
  EXPECT_EQ(Send(devsim::kTmpSetLoadStatus, {0}), std::vector<Bytes>{MakeTmpMessage(10, {0})});
  // Clearing must reach the folder just as setting did, so the flag is read once more through a
  // new radio.
  Reopen();
  EXPECT_EQ(Send(devsim::kTmpSetLoadStatus, {2}), std::vector<Bytes>{MakeTmpMessage(10, {0})});
}

TEST_F(RadioTest, BytesPassOnlyWhileBothLineSpeedsAgree) {
  Make(0, "at_speed = 19200\n");
  radio_->OnChannelOpen();
  EXPECT_EQ(Line("AT\r\n"), "");  // the host side is still at 115200
  // A wrong speed loses the bytes silently: Line still sees them acknowledged, but the firmware
  // gives no answer.
  HostSpeed(38400);
  EXPECT_EQ(Line("AT\r\n"), "");
  HostSpeed(19200);
  EXPECT_EQ(Line("AT\r\n"), "OK\r");
  // The speed is kept by a signal change that names none.
  Bytes body = Le(0x10000);
  for (uint32_t v : {0x10000u, 0u})
    for (uint8_t b : Le(v)) body.push_back(b);
  // The third word is 0, which names no speed, so the host side stays at 19200. The answer repeats
  // the signal word 0x10000.
  EXPECT_EQ(Send(devsim::kTmpControlSignalsOut, body), std::vector<Bytes>{MakeTmpMessage(5, Le(0x10000))});
  EXPECT_EQ(Line("AT\r\n"), "OK\r");
  // Opening the tunnel keeps the host side's speed; a reset puts it back to
  // 115200.
  Boot(3);
  EXPECT_EQ(radio_->HostSpeed(), 19200u);
  // The radio itself remains at 19200, so after this reset the two sides disagree again and the
  // next command gets nothing.
  Boot(1);
  EXPECT_EQ(radio_->HostSpeed(), 115200u);
  EXPECT_EQ(Line("AT\r\n"), "");
}

TEST_F(RadioTest, FirmwareTextsByGeneration) {
  struct Case {
    uint32_t generation;
    std::string command, answer;
  };
  // Generation 0 answers in words and the others in digits, "0" for OK and "4" for ERROR, yet
  // AT+FREV? ends in "OK" on generation 2 as well. The two monitor commands each appear on a
  // generation that does not accept them.
  const Case cases[] = {
      {0, "AT\r\n", "OK\r"},
      {1, "AT\r\n", "0\r"},
      {2, "AT\r\n", "0\r"},
      {0, "AT+FREV?\r", "R01.02.03\rOK\r"},
      {2, "AT+FREV?\r", "R01.02.03\rOK\r"},
      {0, "AT+WVMODE=4\r\n", "ERROR\r"},
      {1, "AT+MTEST=CPW,14,1,188,82\r\n", "4\r"},
      {1, "ATZZ\r\n", "4\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " on " + std::to_string(c.generation));
    Make(c.generation);
    radio_->OnChannelOpen();
    EXPECT_EQ(Line(c.command), c.answer);
    Drop();
  }
}

TEST_F(RadioTest, VersionComesFromTheFlashWhereItNamesOne) {
  // The low three bytes of the setting, 09, 08 and 07, appear in the text while the flash holds no
  // version.
  Make(1, "version = 0x0B090807\n", true);
  radio_->OnChannelOpen();
  // The bootstrap names a word at 0x10000, still erased: the folder's
  // version.
  EXPECT_EQ(Line("AT+FREV?\r"), "T09.08.07\rOK\r");
  devsim::RadioImageSpec spec = devsim::SampleRadioImage(1);
  const Bytes& code = spec.blocks[1].bytes;
  // The version is looked up at each query, so programming the code block changes the next answer
  // without a reboot or a new connection.
  ASSERT_TRUE(Flash().Program(0x10000, code.data(), uint32_t(code.size())));
  EXPECT_EQ(Line("AT+FREV?\r"), "R01.02.03\rOK\r");
}

TEST_F(RadioTest, MonitorModeAnswersFromItsTable) {
  Make(0);
  ASSERT_TRUE(devsim::WriteTazmotAnswers(name_, {{"ver", "Vandrel OK"}, {"set mode 1", "done"}}));
  // Make has already built a radio, so a new one is needed after the answer table was written.
  Reopen();
  radio_->OnChannelOpen();
  // The command is confirmed in the firmware's own style first; the monitor's prompt appears only
  // with the next line.
  EXPECT_EQ(Line("AT+MTEST=CPW,14,1,188,82\r\n"), "OK\r");
  EXPECT_EQ(Line("\r\n"), "TAZMOT> ");
  EXPECT_EQ(Line("ver\r\n"), "Vandrel OK\r\nTAZMOT> ");
  EXPECT_EQ(Line("AT\r\n"), "Unknown command: AT\r\nTAZMOT> ");
  // Generation 0's test mode holds across an execute boot, not a download.
  EXPECT_EQ(Boot(1), "TAZMOT> ");
  EXPECT_EQ(Line("set mode 1\r\n"), "done\r\nTAZMOT> ");
  EXPECT_EQ(Boot(2), "");
  EXPECT_EQ(Boot(1), "");
  EXPECT_EQ(Line("AT\r\n"), "OK\r");

  Drop();
  Make(2);
  ASSERT_TRUE(devsim::WriteTazmotAnswers(name_, {{"ver", "Vandrel OK"}}));
  Reopen();
  radio_->OnChannelOpen();
  // Generation 2 enters the monitor by another command than generation 0. The next line ends in a
  // bare carriage return, which is enough to complete it.
  EXPECT_EQ(Line("AT+WVMODE=4\r\n"), "0\r");
  EXPECT_EQ(Line("ver\r"), "Vandrel OK\r\nTAZMOT> ");
  // Generations 1 and 2 leave the monitor at any boot.
  EXPECT_EQ(Boot(1), "Corramist\r\n");
}

TEST_F(RadioTest, StartDialogueOfGenerationTwo) {
  Make(2, "", true);
  EXPECT_EQ(Boot(1), "Corramist\r\n");
  EXPECT_EQ(Line("AT\r\n"), "");  // the firmware waits for the dialogue
  EXPECT_EQ(Line("FSST\r\n"), "FSOK\r\n");
  EXPECT_EQ(Line("FSPU\r\n"), "FSOK\r\n");
  EXPECT_EQ(Line("AT\r\n"), "0\r");

  // Download mode on an erased code area.
  EXPECT_EQ(Boot(2), "Corramist\r\n");
  EXPECT_EQ(Line("FSST\r\n"), "FSOK\r\n");
  // The second line is the text in the bootstrap block, and the third reports that the erased code
  // area names no version. After the code block is programmed below, the same request shows
  // R01.02.03 there.
  EXPECT_EQ(Line("FSUBBS\r\n"), "UARTB boot select\r\nKP 2.01\r\nno SU version\r\nReady To Program UARTB\r\n");
  EXPECT_EQ(radio_->Radio().CurrentState(), devsim::RadioDevice::State::Bootrom);

  devsim::RadioImageSpec spec = devsim::SampleRadioImage(2);
  ASSERT_TRUE(Flash().Program(0x10000, spec.blocks[1].bytes.data(), uint32_t(spec.blocks[1].bytes.size())));
  Boot(2);
  Line("FSST\r\n");
  EXPECT_EQ(Line("FSUBBS\r\n"), "UARTB boot select\r\nKP 2.01\r\nR01.02.03\r\nReady To Program UARTB\r\n");
}

TEST_F(RadioTest, StartDialogueAnswersAndSilences) {
  Make(2, "fs_answer = FSERR\n");
  AddFault("vandrel radio-mute 4");
  Boot(1);
  EXPECT_EQ(Line("FSST\r\n"), "FSERR\r\n");
  // The fault silences only the answer to FSPU. The firmware starts all the same, as the AT
  // command after it shows.
  EXPECT_EQ(Line("FSPU\r\n"), "");
  EXPECT_EQ(Line("AT\r\n"), "0\r");
  device_->Faults().Clear();
  AddFault("vandrel radio-mute 1");
  EXPECT_EQ(Boot(1), "");
}

TEST_F(RadioTest, RadioBootromBootsOnlyItsOwnImageWithARightChecksum) {
  Make(0);
  EXPECT_EQ(Boot(2), "");
  EXPECT_EQ(radio_->Radio().LineSpeed(), 19200u);
  EXPECT_EQ(Line("aA"), "");  // host still at 115200
  HostSpeed(19200);
  EXPECT_EQ(Line("aA"), "Z");
  // Each "aA" pair draws its own "Z", even when two arrive in one message.
  EXPECT_EQ(Line("aAaA"), "ZZ");
  // A refused image leaves the bootrom running and still listening, so the later downloads need no
  // new boot.
  EXPECT_TRUE(Download(0, true).empty());
  EXPECT_EQ(radio_->Radio().CurrentState(), devsim::RadioDevice::State::Bootrom);
  // Another generation's image is not booted either.
  EXPECT_EQ(Download(1).size(), 0u);
  // Pieces of 300 bytes in place of the usual 512 show that the accepted download does not depend
  // on how it is split.
  EXPECT_EQ(Download(0, false, 300), Bytes{0x06});
  EXPECT_EQ(radio_->Radio().CurrentState(), devsim::RadioDevice::State::RamImage);
  EXPECT_EQ(radio_->Radio().LineSpeed(), 115200u);

  // A bootrom that never answers.
  Drop();
  Make(1);
  AddFault("vandrel radio-mute 7 8");
  Boot(2);
  EXPECT_EQ(Line("aA"), "");
  EXPECT_TRUE(Download(1).empty());
}

TEST_F(RadioTest, ArbeckRamImageBuffersWritesDoubly) {
  Make(0);
  IntoRamImage(0);
  EXPECT_EQ(Line(Seal({0xF1, 0x13})), Seal({0xF1, 0x82}));
  // The sum is 0x104, its low byte 0x04, and the complement of that is the checksum 0xFB.
  EXPECT_EQ(Seal({0xF1, 0x13}), (Bytes{0xF1, 0x13, 0xFB}));
  auto write = [&](uint32_t address, const Bytes& data) {
    // The length counts the three address bytes, the data and the checksum, hence size plus 4: 128
    // bytes of data give 0x0084.
    Bytes m{0xFF, 0x17, uint8_t((data.size() + 4) >> 8), uint8_t(data.size() + 4), uint8_t(address >> 16),
            uint8_t(address >> 8), uint8_t(address)};
    m.insert(m.end(), data.begin(), data.end());
    return Line(Seal(m));
  };
  // An answer is the acknowledgement 0x50 and a sealed message. Opcode 0x84 reports success and
  // 0x85 a refused write; the location says which block is meant, with 0xFFFFFF for one that is
  // only buffered.
  auto answer = [](uint8_t opcode, uint32_t location) {
    Bytes a{0x50};
    Bytes m = devsim::SbepSealed({0xF4, opcode, uint8_t(location >> 16), uint8_t(location >> 8), uint8_t(location)});
    a.insert(a.end(), m.begin(), m.end());
    return a;
  };
  const Bytes a(128, 0x12), b(128, 0x34);
  EXPECT_EQ(write(0, {}), answer(0x84, 0));
  EXPECT_EQ(write(0x6000, a), answer(0x84, 0xFFFFFF));
  EXPECT_EQ(ReadFlash(0x6000, 4), Bytes(4, 0xFF));  // only buffered
  // A write is answered with the address of the block before it, which has now reached flash. So
  // 0x6080 reports 0x6000, and the empty write to 0x6100 pushes out 0x6080 and reports that.
  EXPECT_EQ(write(0x6080, b), answer(0x84, 0x6000));
  EXPECT_EQ(ReadFlash(0x6000, 128), a);
  EXPECT_EQ(write(0x6100, {}), answer(0x84, 0x6080));
  EXPECT_EQ(ReadFlash(0x6080, 128), b);
  // A 0 bit cannot become 1: the block is refused when it reaches flash.
  EXPECT_EQ(write(0x6000, Bytes(128, 0x33)), answer(0x84, 0xFFFFFF));
  EXPECT_EQ(write(0x6100, {}), answer(0x85, 0x6000));
  EXPECT_EQ(ReadFlash(0x6000, 128), a);
  // Writes to the bootstrap's sectors are refused too.
  write(0x100, Bytes(4, 0));
  EXPECT_EQ(write(0x6100, {}), answer(0x85, 0x100));

  // Erase: protected and missing sectors are refused; sector 3 is 0x6000.
  auto erase = [&](uint16_t sector) { return Line(Seal({0xF4, 0x15, uint8_t(sector >> 8), uint8_t(sector), 3})); };
  EXPECT_EQ(erase(2), Bytes{0x60});
  EXPECT_EQ(erase(71), Bytes{0x60});  // 8 + 63 sectors: 4 MB
  EXPECT_EQ(erase(3), answer(0x84, 0x6000));
  EXPECT_EQ(ReadFlash(0x6000, 256), Bytes(256, 0xFF));
  // Sectors 0 to 7 hold 0x2000 bytes each and the others 0x10000. Sector 70, the last, therefore
  // starts at 0x10000 + 62 * 0x10000 = 0x3F0000.
  EXPECT_EQ(erase(70), answer(0x84, 0x3F0000));

  // Read back, and a request with a bad checksum.
  write(0x6000, a);
  // The empty write moves the buffered block into flash; a read before it would not find the data
  // there.
  write(0x6000, {});
  // The length 20 is three address bytes, 16 data bytes and the checksum.
  Bytes expected{0xFF, 0x80, 0, 20, 0x00, 0x60, 0x00};
  expected.insert(expected.end(), 16, 0x12);
  EXPECT_EQ(Line(Seal({0xF5, 0x11, 16, 0x00, 0x60, 0x00})), Seal(expected));
  Bytes spoilt = Seal({0xF1, 0x13});
  spoilt.back() ^= 1;
  EXPECT_EQ(Line(spoilt), Bytes{0x60});

  // Line speed: answered at the old speed, then changed.
  EXPECT_EQ(Line(Seal({0xF4, 0x26, 0x01, 0x00, 2})), Bytes{0x50});
  EXPECT_EQ(radio_->Radio().LineSpeed(), 460800u);
  EXPECT_EQ(Line(Seal({0xF1, 0x13})), Bytes{});
  // The speed change travels as a TMP message and not over the serial line, so it works even while
  // the two sides disagree.
  HostSpeed(460800);
  Bytes ready{0x50};
  for (uint8_t v : Seal({0xF1, 0x90})) ready.push_back(v);
  EXPECT_EQ(Line(Seal({0xF1, 0x40})), ready);
}

TEST_F(RadioTest, ArbeckFaultsSpoilTheAnswersTheyName) {
  Make(0);
  AddFault("vandrel radio-double-buffered 3");
  AddFault("vandrel radio-wrong-location 2");
  AddFault("vandrel radio-bad-checksum 1");
  AddFault("vandrel radio-refuse-write 4");
  IntoRamImage(0);
  Bytes sync = Line(Seal({0xF1, 0x13}));  // sent message 1: spoilt
  // The spoilt answer keeps its length and differs only in content, so a host has to check the
  // checksum to notice.
  ASSERT_EQ(sync.size(), 3u);
  EXPECT_NE(sync, Seal({0xF1, 0x82}));
  auto write = [&](uint32_t address) {
    Bytes m{0xFF, 0x17, 0, 8, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 1, 2, 3, 4};
    Bytes r = Line(Seal(m));
    EXPECT_EQ(r.size(), 7u);
    // The answer has 7 bytes: this skips 0x50 and 0xF4 and drops the checksum, leaving the opcode
    // and the location.
    return r.size() == 7 ? Bytes(r.begin() + 2, r.begin() + 6) : Bytes{};
  };
  EXPECT_EQ(write(0x6000), (Bytes{0x84, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(write(0x6004), (Bytes{0x84, 0x00, 0x64, 0x00}));  // 0x6000 moved by 0x400
  // Without the fault this third write would report 0x6004, the block before it.
  EXPECT_EQ(write(0x6008), (Bytes{0x84, 0xFF, 0xFF, 0xFF}));  // buffered twice in a row
  // The fault refuses the fourth write at once and names that write's own address, unlike a
  // refusal by the flash, which names the earlier block.
  EXPECT_EQ(write(0x600C), (Bytes{0x85, 0x00, 0x60, 0x0C}));
}

TEST_F(RadioTest, GroupRamImageWritesReadsAndErases) {
  Make(2, "", true);
  IntoRamImage(2);
  auto group = [](uint8_t g, uint8_t f, const Bytes& data) {
    // Here the length counts the group, the function, the data and the checksum, hence size plus
    // 3.
    Bytes m{0xFF, 0x22, uint8_t((data.size() + 3) >> 8), uint8_t(data.size() + 3), g, f};
    m.insert(m.end(), data.begin(), data.end());
    return devsim::SbepSealed(m);
  };
  // Answers repeat the group and set the top bit of the function. The last byte is 0 for success
  // and 1 for failure, whose reason has to be asked for with lastError.
  auto status = [](uint8_t g, uint8_t f, uint8_t s) { return devsim::SbepSealed({0xFF, 0x23, 0, 4, g, uint8_t(f | 0x80), s}); };
  auto write = [&](uint32_t address, const Bytes& data) {
    // The top address byte carries an added 0x10, so 0x6000 is sent as 10 00 60 00.
    Bytes body{uint8_t((address >> 24) + 0x10), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address),
               uint8_t(data.size() >> 8), uint8_t(data.size())};
    body.insert(body.end(), data.begin(), data.end());
    return Line(group(1, 0, body));
  };
  auto lastError = [&]() { return Line(group(3, 3, {})); };
  auto error = [](uint16_t code) { return devsim::SbepSealed({0xFF, 0x23, 0, 6, 3, 0x83, 0, uint8_t(code >> 8), uint8_t(code)}); };

  const Bytes data(1024, 0x5C);
  EXPECT_EQ(write(0x6000, data), status(1, 0, 0));
  // This generation has programmed the data by the time it answers; no second write is needed to
  // push it out.
  EXPECT_EQ(ReadFlash(0x6000, 1024), data);
  // 0xA3 is the complement of 0x5C, so it needs a 1 wherever flash already holds a 0.
  EXPECT_EQ(write(0x6000, Bytes(4, 0xA3)), status(1, 0, 1));
  EXPECT_EQ(lastError(), error(0x0202));
  // These four bytes end at 0x5FFF, just below sector 3, and so lie in the protected area.
  EXPECT_EQ(write(0x5FFC, Bytes(4, 0)), status(1, 0, 1));
  EXPECT_EQ(lastError(), error(0x0204));
  // Eight bytes from 0x7FFFFC run to 0x800004, four past the end of the 8 MB flash. A valid start
  // address is not enough.
  EXPECT_EQ(write(0x7FFFFC, Bytes(8, 0)), status(1, 0, 1));
  EXPECT_EQ(lastError(), error(0x020D));

  // Read: address and count echoed, data from byte 13.
  Bytes expected{0xFF, 0x23, 0, 26, 1, 0x81, 0, 0x10, 0, 0x60, 0x00, 0, 16};
  expected.insert(expected.end(), 16, 0x5C);
  EXPECT_EQ(Line(group(1, 1, {0x10, 0, 0x60, 0, 0, 16})), devsim::SbepSealed(expected));

  // Erase: sectors below 3 protected, 135 beyond 8 MB.
  auto erase = [&](uint16_t first, uint16_t last) {
    return Line(group(1, 2, {uint8_t(first >> 8), uint8_t(first), uint8_t(last >> 8), uint8_t(last)}));
  };
  EXPECT_EQ(erase(2, 2), status(1, 2, 1));
  EXPECT_EQ(lastError(), error(0x0208));
  EXPECT_EQ(erase(135, 135), status(1, 2, 1));
  EXPECT_EQ(lastError(), error(0x020B));
  EXPECT_EQ(erase(134, 134), status(1, 2, 0));
  EXPECT_EQ(erase(3, 3), status(1, 2, 0));
  EXPECT_EQ(ReadFlash(0x6000, 1024), Bytes(1024, 0xFF));
  const Bytes bootstrap = devsim::SampleBootstrapBlock("KP 2.01");
  // The refused write and erase must have left the bootstrap block exactly as Make programmed it.
  EXPECT_EQ(ReadFlash(0, 0x200), bootstrap);

  // Acks before a request are noise; a bad checksum is refused.
  Bytes spoilt = group(5, 1, {});
  spoilt.back() ^= 0x10;
  EXPECT_EQ(Line(spoilt), Bytes{0x60});
  Bytes noisy{0x50, 0x50};
  for (uint8_t v : group(5, 1, {})) noisy.push_back(v);
  EXPECT_EQ(Line(noisy), status(5, 1, 0));

  // Line speed 921600 (code 4); unknown codes refused.
  EXPECT_EQ(Line(group(5, 0, {1, 9})), status(5, 0, 1));
  EXPECT_EQ(lastError(), error(0x0601));
  EXPECT_EQ(Line(group(5, 0, {1, 4})), status(5, 0, 0));
  EXPECT_EQ(radio_->Radio().LineSpeed(), 921600u);

  // A write refused by fault answers as generation 0 would.
  AddFault("vandrel radio-refuse-write 5");
  HostSpeed(921600);
  Bytes refused = write(0x8000, Bytes(4, 0));
  ASSERT_GE(refused.size(), 2u);
  // Generation 2 puts no 0x50 in front of its answers, so the opcode is the second byte here and
  // not the third.
  EXPECT_EQ(refused[1], 0x85);
}

TEST_F(RadioTest, RouteOfAStartedRamImage) {
  auto metrics = [](uint32_t format, uint32_t type, uint32_t flags) {
    Bytes m(128, 0);
    for (int i = 0; i < 4; ++i) {
      m[i] = uint8_t(format >> (8 * i));
      m[12 + i] = uint8_t(type >> (8 * i));
      m[32 + i] = uint8_t(flags >> (8 * i));
    }
    return m;
  };
  // The tunnel needs both format 0x10007 and the flag bit; the older format 0x10006 goes direct
  // even with the bit set. Another image type, or no metrics at all, gives no radio route.
  EXPECT_EQ(devsim::RadioRouteOfRamImage(metrics(0x10007, 8, 1)), devsim::RadioRoute::Tunnel);
  EXPECT_EQ(devsim::RadioRouteOfRamImage(metrics(0x10007, 8, 0)), devsim::RadioRoute::Direct);
  EXPECT_EQ(devsim::RadioRouteOfRamImage(metrics(0x10006, 8, 1)), devsim::RadioRoute::Direct);
  EXPECT_EQ(devsim::RadioRouteOfRamImage(metrics(0x10007, 3, 1)), devsim::RadioRoute::None);
  EXPECT_EQ(devsim::RadioRouteOfRamImage({}), devsim::RadioRoute::None);
}

}  // namespace
