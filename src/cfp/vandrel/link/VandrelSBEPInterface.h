#pragma once
// The radio's serial-boot protocol, spoken once the radio runs the RAM
// image the loader downloads into it. The base holds the buffers and the
// requests every generation shares; one variant per radio generation
// builds the rest and carries that generation's built-in RAM image.

#include <cstdint>

#include "cfp/vandrel/link/VandrelSbepFraming.h"

namespace QOR_CFP {

class VandrelTMPInterface;

class VandrelSBEPInterface {
 public:
  // The location an answer names when the radio only buffered the data.
  static constexpr uint32_t kBufferedLocation = 0xFFFFFF;

  explicit VandrelSBEPInterface(VandrelTMPInterface* tmp) : tmp_(tmp) {}
  virtual ~VandrelSBEPInterface() = default;
  VandrelSBEPInterface(const VandrelSBEPInterface&) = delete;
  VandrelSBEPInterface& operator=(const VandrelSBEPInterface&) = delete;

  virtual uint32_t MaxBlockSize() const = 0;
  virtual int ReadRequest(uint32_t address, uint32_t count) = 0;
  virtual int EraseRequest(uint32_t first, uint32_t last) = 0;
  virtual int WriteRequest(uint32_t address, const uint8_t* data, uint32_t length) = 0;
  virtual int GroupRequest(uint8_t function) = 0;
  virtual int SetBaudRate(uint32_t speed) = 0;
  virtual int GetReadData(uint8_t* buffer, uint32_t capacity, uint32_t* length) = 0;
  virtual int GetStatus(bool* ok, uint32_t* code) = 0;
  // Gives a read failure, 14 for a framing or checksum error, else 0 with
  // *messageClass the class of the message received.
  virtual int ReceiveMessage(int* messageClass) = 0;
  virtual uint32_t RamImageAddress() const = 0;
  virtual uint32_t RamImageLength() const = 0;
  virtual const uint8_t* RamImageData() const = 0;
  virtual uint32_t MessageLength(const uint8_t* message) const = 0;

  int SyncRequest();
  int KindlepinInitRequest();
  int KindlepinKeyRequest();
  // Bytes 2-4 of the last message received.
  uint32_t Location() const;
  static int ClassifyMessage(const uint8_t* message, uint32_t count) { return SbepClassify(message, count); }
  static const char* ErrorName(uint32_t code) { return SbepErrorName(code); }

  const uint8_t* Received() const { return receive_; }
  uint32_t ReceivedLength() const { return receivedLength_; }
  const uint8_t* Sent() const { return send_; }

 protected:
  // Sends the message in the send buffer, its checksum filled in.
  int Send();
  // Reads count bytes of the line into the receive buffer at offset.
  int ReadBytes(uint32_t offset, uint32_t count);
  // Reads the rest of a message whose first `have` bytes are in, checks its
  // length and checksum and gives its class.
  int FinishReceive(uint32_t have, int* messageClass);

  VandrelTMPInterface* tmp_;
  uint8_t send_[kSbepMaxMessage] = {};
  uint8_t receive_[kSbepMaxMessage] = {};
  uint32_t receivedLength_ = 0;
};

// Generation 0.
class VandrelSBEPInterface_Arbeck : public VandrelSBEPInterface {
 public:
  using VandrelSBEPInterface::VandrelSBEPInterface;

  uint32_t MaxBlockSize() const override { return 128; }
  int ReadRequest(uint32_t address, uint32_t count) override;
  int EraseRequest(uint32_t first, uint32_t last) override;
  int WriteRequest(uint32_t address, const uint8_t* data, uint32_t length) override;
  int GroupRequest(uint8_t function) override;
  int SetBaudRate(uint32_t speed) override;
  int GetReadData(uint8_t* buffer, uint32_t capacity, uint32_t* length) override;
  int GetStatus(bool* ok, uint32_t* code) override;
  int ReceiveMessage(int* messageClass) override;
  uint32_t RamImageAddress() const override;
  uint32_t RamImageLength() const override;
  const uint8_t* RamImageData() const override;
  uint32_t MessageLength(const uint8_t* message) const override { return SbepMessageLength(message); }
};

// Generation 1.
class VandrelSBEPInterface_Mistrel : public VandrelSBEPInterface {
 public:
  using VandrelSBEPInterface::VandrelSBEPInterface;

  // The first three 8 KB sectors are never written or erased.
  static constexpr uint32_t kFirstWritable = 0x6000;
  static constexpr uint32_t kFirstErasableSector = 3;

  uint32_t MaxBlockSize() const override { return 1024; }
  int ReadRequest(uint32_t address, uint32_t count) override;
  int EraseRequest(uint32_t first, uint32_t last) override;
  int WriteRequest(uint32_t address, const uint8_t* data, uint32_t length) override;
  int GroupRequest(uint8_t function) override;
  int SetBaudRate(uint32_t speed) override;
  int GetReadData(uint8_t* buffer, uint32_t capacity, uint32_t* length) override;
  int GetStatus(bool* ok, uint32_t* code) override;
  int ReceiveMessage(int* messageClass) override;
  uint32_t RamImageAddress() const override;
  uint32_t RamImageLength() const override;
  const uint8_t* RamImageData() const override;
  uint32_t MessageLength(const uint8_t* message) const override { return SbepGroupMessageLength(message); }

 private:
  // Header FF 22, length, group and function; gives the offset after them.
  uint32_t StartGroupMessage(uint32_t bodyLength, uint8_t group, uint8_t function);
};

// Generation 2: the Mistrel protocol with its own RAM image.
class VandrelSBEPInterface_Tolvane : public VandrelSBEPInterface_Mistrel {
 public:
  using VandrelSBEPInterface_Mistrel::VandrelSBEPInterface_Mistrel;

  uint32_t RamImageAddress() const override;
  uint32_t RamImageLength() const override;
  const uint8_t* RamImageData() const override;
};

}  // namespace QOR_CFP
