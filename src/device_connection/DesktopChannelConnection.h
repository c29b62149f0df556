/*
 * Holds the state of one channel connection and of the packets it hands out. A connection is a
 * reference-counted object and also its own thread, with a small COM sink embedded in it for the
 * channel's events. IDeviceImpl::open_channel creates it, calls connect, and passes it on only
 * when that returned 0. A packet carries either data or a status word, and is_status tells which.
 */
#pragma once
// One connected desktop channel to one device, acquired and connected on
// a thread of its own, and the packets it receives.

#include <atomic>
#include <vector>

#include "device_connection/DeviceInterfaces.h"
#include "foundation/threads/RecursiveMutex.h"
#include "foundation/threads/SyncEvent.h"
#include "foundation/threads/Thread.h"
#include "platform/com/Dispatch.h"

class IDeviceImpl;
struct IQorDesktopChannel;

// Connections that ever connected in this process.
uint32_t connected_desktop_channels();

class IDesktopChannelPacketImpl : public IManagedObjectImpl<desktop_device_connection::IDesktopChannelPacket> {
 public:
  void fill_data(const uint8_t* bytes, uint32_t length, bool moreFollows);
  void fill_status(uint16_t status);

  // Clears only the filled mark. The bytes, length, status and read position stay, so length() and
  // data() still answer with the old contents after a reset.
  void reset() override { filled_ = false; }
  bool is_status() override { return isStatus_; }
  uint32_t length() override { return length_; }
  // Points into the vector's own storage, so the pointer is good only until the bytes are replaced
  // or the packet is destroyed.
  const uint8_t* data() override { return bytes_.data(); }
  uint16_t status() override { return status_; }
  // The stored flag has the opposite sense: a packet that was never filled has moreFollows_ false
  // and so counts as final.
  bool is_final() override { return !moreFollows_; }
  int32_t read_data(void* destination, uint32_t count, uint32_t* read) override;
  int32_t seek(uint32_t offset) override;

 private:
  std::vector<uint8_t> bytes_;
  uint32_t position_ = 0;
  uint32_t length_ = 0;
  uint16_t status_ = 0;
  bool isStatus_ = false;
  bool moreFollows_ = false;
  bool filled_ = false;
};

class IDesktopChannelConnectionImpl : public IManagedObjectImpl<desktop_device_connection::IDesktopChannelConnection>,
                                      public Thread {
 public:
  IDesktopChannelConnectionImpl(IDeviceImpl* device, desktop_device_connection::IDesktopChannelConnectionNotify* notify);
  ~IDesktopChannelConnectionImpl() override;

  // Starts the thread and waits until it connected or failed.
  int32_t connect();

  void disconnect() override;
  int32_t send(uint8_t protocolId, const void* bytes, uint32_t length) override;
  int32_t recv(desktop_device_connection::IDesktopChannelPacket** packet) override;
  int32_t send_reply(uint32_t value) override;
  int32_t get_core_app_version(uint16_t* version) override;
  int32_t get_protocol_id(const char* name, uint8_t* id) override;
  int32_t get_max_packet_size(uint32_t* size) override;
  int32_t get_device(desktop_device_connection::IDevice** device) override;
  bool is_connected() override;

  // The channel events' sink (for tests of the event dispatch).
  IDispatch* event_sink() { return &sink_; }

 protected:
  void Run() override;

 private:
  // Lives inside the connection, so its reference count is a constant 1 and Release never deletes
  // it. A caller's reference therefore does not keep it alive; it ends with the connection.
  class Sink : public IDispatch {
   public:
    explicit Sink(IDesktopChannelConnectionImpl* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetIDsOfNames(REFIID iid, WCHAR** names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

   private:
    IDesktopChannelConnectionImpl* owner_;
  };

  IQorDesktopChannel* channel();
  void DeviceOnDisconnect();
  HRESULT DeviceOnPasswordRequriedEx(int32_t first, int32_t second);

  IDeviceImpl* device_;
  desktop_device_connection::IDesktopChannelConnectionNotify* notify_;
  std::atomic<DWORD> cookie_{0};
  SyncEvent connected_;
  std::atomic<int32_t> result_{0};
  std::vector<uint8_t> buffer_;
  uint32_t mru_ = 0;
  DWORD adviseCookie_ = 0;
  bool connectedFlag_ = false;
  std::atomic<bool> cancelled_{false};
  RecursiveMutex lock_;
  // Declared last, so it is destroyed first, while the lock and the other members still exist.
  Sink sink_;
};
