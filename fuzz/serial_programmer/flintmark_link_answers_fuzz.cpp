// Feeds arbitrary bytes as the device's answers to every boot-link
// operation in turn, on a scripted port with no waits. Whatever the
// device says, the link must stay inside its buffers and end: a script
// that runs dry sets the stop event, as a user's cancel would.

#include <cstdint>
#include <vector>

#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/port/SerialTiming.h"
#include "serial_programmer/support/ScriptedSerialPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static flintmark::RecordingSerialTiming* timing = new flintmark::RecordingSerialTiming(0);
  flintmark_test::ScriptedSerialPort::Shared line;
  line.answers.assign(data, data + size);
  line.stopWhenDry = true;
  line.dsr = size == 0 || (data[0] & 1) != 0;
  flintmark::BootLink link(1, flintmark::kSessionSpeed, "secret", size > 1 && (data[1] & 1),
                           [&line] { return std::make_unique<flintmark_test::ScriptedSerialPort>(&line); }, timing);
  if (!link.OpenPort()) return 0;
  flintmark::FlintmarkMessage message;
  link.Synchronise(&message);
  const uint8_t family[4] = {'Q', 'O', 'R', 0};
  link.CheckFamily(family);
  uint8_t required[8];
  bool answered = false;
  link.CheckProgrammerVersion(required, &answered);
  uint16_t type = 0;
  link.ReadFlashType(&type);
  uint8_t record[flintmark::kHardwareRecordSize];
  if (link.ReadHardwareRecord(record)) (void)flintmark::HardwareRecordName(record);
  link.ReadInformationBlock();
  uint8_t ram[4];
  link.ReadRamSize(ram, &answered);
  std::vector<uint8_t> buffer(1100);
  link.ReadMemory(0x3F00000, static_cast<uint32_t>(buffer.size()), buffer.data(), nullptr);
  link.WriteMemory(0x3F00000, 600, buffer.data(), nullptr);
  link.IsBlank(0x3F00000, 0x10000);
  link.EraseSector(0x3F00000, nullptr);
  int tries = 0;
  link.SendPassword(&tries, "other");
  link.SetBootVersion(0x1110);
  link.SendCommandZ();
  link.Close();
  return 0;
}
