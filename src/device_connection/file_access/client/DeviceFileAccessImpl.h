#pragma once
// The one implementation of the device file client. Besides the callers'
// threads it runs a proxy worker, which runs every queued operation one at
// a time, and a connection thread (its ThreadEx base), which reads every
// answer line and notification the device sends. An operation sends its
// request, waits for the connection thread to hand over the answer, and
// reads the answer's body itself while the connection thread waits.
//
// Lock order: the exchange lock before the send lock, never the reverse.

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_connection/DeviceInterfaces.h"
#include "device_connection/file_access/DeviceFileAccess.h"
#include "device_connection/file_access/dftp/DftpBodies.h"
#include "device_connection/file_access/dftp/DftpLastErrors.h"
#include "device_connection/Transport.h"
#include "device_connection/file_access/client/ThreadEx.h"
#include "foundation/streams/ByteStream.h"
#include "foundation/managed/ManagedObject.h"
#include "foundation/threads/Queue.h"
#include "foundation/threads/RecursiveMutex.h"
#include "foundation/threads/SyncEvent.h"
#include "foundation/threads/Thread.h"

// One answer's status line and headers.
struct device_file_response {
  uint32_t status = 0;
  std::string content_type;
  uint32_t content_length = 0;
  uint32_t extended_error = 0;
  bool forward_locked = false;
};

// The waits of the client, in milliseconds; the defaults are the
// protocol's.
struct device_file_timeouts {
  uint32_t client = 120000;  // each wait for incoming data, and send-queue stalls
  uint32_t list = 15000;     // the answer to LIST
  uint32_t answer = 30000;   // the answer to STAT, UPDATE and GETENCMODE
  uint32_t download = 15000; // the answer to a whole-file GET
  uint32_t reply_minimum = 60000;  // the least wait for the answer to an upload
};

// The wait for the answer to an upload of size bytes handed over in
// seconds: the minimum when the transport's queue drained or the body is
// small, else the estimate at 53,248 bytes a second plus 5 s, less the time
// taken, never below the minimum.
uint32_t dftp_upload_reply_timeout(uint64_t size, uint64_t seconds, bool drained, uint32_t minimumMs);

class device_file_access_impl : public device_file_access,
                                public desktop_device_connection::ITransportNotify,
                                protected ThreadEx,
                                private dftp_root_table {
 public:
  // Operation codes of queued calls.
  enum opcode : uint32_t {
    OP_LIST_DIRECTORY = 0,
    OP_CREATE_DIRECTORY = 1,
    OP_DELETE_FILE = 2,
    OP_MOVE_FILE = 3,
    OP_GET_ENCRYPTION_STATE = 4,
    OP_COPY_FILE = 5,
    OP_PUT_FILE = 6,
    OP_PUT_FILE_CHUNK = 7,
    OP_ENABLE_USBMS = 8,
    OP_PUT_FILE_STREAM = 9,
    OP_GET_FILE = 10,
    OP_GET_FILE_CHUNK = 11,
    OP_GET_FILE_STREAM = 12,
    OP_GET_FILE_STAT = 13,
    OP_SET_FILE_ATTRIBUTE = 14,
    OP_QUERY_USBMODE = 15,
    OP_FORCE_USBMS = 16,
    OP_ENABLE_MTP = 17,
  };

  // One queued call, owned by the calling thread.
  struct tagWorkItem {
    uint32_t opcode = 0;
    DWORD caller_thread = 0;
    std::u16string path1;
    std::u16string path2;
    device_file_object_list** list = nullptr;
    device_file_object* entry = nullptr;
    uint32_t flags = 0;
    bool enable = false;
    uint8_t* encrypted = nullptr;
    uint32_t* media = nullptr;
    uint64_t offset = 0;
    uint32_t length = 0;
    ByteStream* bytes = nullptr;
    device_file_progress* progress = nullptr;
    device_file_access::device_rfstream** read_stream = nullptr;
    device_file_access::device_wfstream* write_stream = nullptr;
    device_file_system_states* states = nullptr;
    bool truncate = false;
    SyncEvent completion{true, false};
    uint32_t result = DFA_INVALID_STATE;
    bool stream = false;  // the routine sets the completion itself
  };

  // Runs the queued calls one at a time on its own thread, in a COM
  // multithreaded apartment.
  class proxy_worker : public Thread {
   public:
    explicit proxy_worker(device_file_access_impl* client);
    ~proxy_worker() override;
    // Runs the item: at once on the worker thread, else queued, waiting for
    // it without limit. Gives the routine's result.
    uint32_t run(tagWorkItem* item);

   protected:
    void Run() override;

   private:
    device_file_access_impl* client_;
    Queue<tagWorkItem*> queue_{true};
  };

  explicit device_file_access_impl(device_file_access_notify* notify);
  ~device_file_access_impl() override;

  // device_file_access
  int32_t AddRef() override;
  int32_t Release() override;
  uint32_t connect(const WCHAR* deviceId, uint32_t flags) override;
  bool is_connected() override;
  void disconnect() override;
  uint32_t get_device_info(device_file_info* info) override;
  uint32_t list_directory(const WCHAR* path, device_file_object_list** list) override;
  uint32_t get_file_stat(const WCHAR* path, device_file_object* entry) override;
  uint32_t set_file_attribute(const WCHAR* path, uint32_t flags) override;
  uint32_t put_file(const WCHAR* devicePath, bool truncate, device_wfstream** stream) override;
  uint32_t put_file(const WCHAR* localPath, const WCHAR* devicePath, device_file_progress* progress) override;
  uint32_t get_file(const WCHAR* devicePath, device_rfstream** stream) override;
  uint32_t get_file(const WCHAR* devicePath, const WCHAR* localPath, device_file_progress* progress) override;
  uint32_t move_file(const WCHAR* source, const WCHAR* destination) override;
  uint32_t copy_file(const WCHAR* source, const WCHAR* destination) override;
  uint32_t create_directory(const WCHAR* path) override;
  uint32_t delete_file(const WCHAR* path) override;
  uint32_t enable_usbms(bool enable, const WCHAR* root) override;
  uint32_t enable_usbms(bool enable) override;
  uint32_t force_usbms(const WCHAR* root) override;
  uint32_t enable_mtp() override;
  uint32_t query_usbmode(device_file_system_states* states) override;
  uint32_t register_change_notification(const WCHAR* path, device_file_change_listener* listener) override;
  uint32_t revoke_change_notification(device_file_change_listener* listener) override;
  device_file_last_error get_last_error(device_file_last_error* out) override;
  uint32_t get_encryption_state(uint8_t* encrypted, uint32_t* media) override;
  uint32_t get_connect_error() override;
  bool get_usbms_drives(device_file_info* info) override;
  uint32_t is_massstorage_supported(const WCHAR* root, uint8_t* supported) override;

  // Ranged transfers the streams call; not part of the interface.
  uint32_t put_file_chunk(const WCHAR* devicePath, uint64_t offset, ByteStream* bytes);
  uint32_t get_file_chunk(const WCHAR* devicePath, uint64_t offset, uint32_t length, ByteStream* bytes);
  // Commit of a buffered write stream: its whole buffer as one PUT.
  uint32_t put_file_stream(const std::u16string& devicePath, class device_wfstream_impl* stream,
                           device_file_progress* progress);
  // Waits until the transport's send queue is empty.
  uint32_t flush_queue(bool* drained, device_file_progress* progress, uint64_t handedOver, uint64_t total);
  // Reads exactly n bytes of the current answer's body (the streams' use).
  uint32_t read_body(void* buffer, uint32_t n) { return _read(buffer, n); }
  void body_consumed() { _body_consumed(); }
  uint32_t protocol_level() const { return level_; }
  bool has_content_store() const { return contentStore_; }

  // desktop_device_connection::ITransportNotify, on the transport's threads.
  void on_data() override;
  void on_close() override;
  int32_t password_required(int32_t attemptsLeft, int32_t maximumAttempts, WCHAR* buffer) override;

  // Connects over a transport the caller made, in place of finding the
  // device: the connection thread connects it with this client as its
  // notify, sizes the buffers and goes to its receive loop. Used by tests
  // that script the device.
  uint32_t connect_transport(desktop_device_connection::ITransport* transport);
  bool is_worker_running() const;
  // A copy of the last answer's status line and headers.
  device_file_response last_response();
  // The protocol level a scripted connection runs at (connect settles it on
  // the root listing).
  void set_protocol_level(uint32_t level) { level_ = level; }
  // The client's waits; set before connecting.
  void set_timeouts(const device_file_timeouts& timeouts) { timeouts_ = timeouts; }

  // Change listeners, keyed by lower-cased directory, in registration order.
  void add_change_listener(const std::u16string& path, device_file_change_listener* listener);
  // False when the listener is not registered.
  bool remove_change_listener(device_file_change_listener* listener);

  // The body readers, with this client's root table.
  bool parse_listing_body(std::string_view body, std::vector<device_file_object>* entries, std::u16string_view base,
                          bool statForm);

 protected:
  // The connection thread.
  void Run() override;

 private:
  friend class proxy_worker;

  // ---- wire machinery --------------------------------------------------------
  uint32_t _send_command(const std::string& request);
  uint32_t _wait_for_response(uint32_t timeoutMs, device_file_response* response);
  uint32_t _read(void* buffer, uint32_t n);
  uint32_t _read_line(std::string* line);
  uint32_t _process_new_data();
  uint32_t _read_response(const std::string& line, device_file_response* response);
  uint32_t _handle_update(const std::string& line);
  uint32_t _send_response();
  // Sends one packet through a reference of its own to the transport.
  uint32_t _send_packet(const void* data, uint32_t length);
  // The connection error when one is set, else the code.
  uint32_t _sticky(uint32_t code) const;
  void _set_connection_error(uint32_t code);
  bool _stop_requested() { return StopEvent().IsSignalled(); }
  // Clears the errors, the protocol state and the packet buffer before an
  // attempt.
  void _reset_for_attempt();
  // Connects the transport with this client as its notify; 0, 3 or 9.
  uint32_t _connect_transport(desktop_device_connection::ITransport* transport);
  // Sizes the packet buffers and keeps the transport; 0 or 9.
  uint32_t _size_buffers(desktop_device_connection::ITransport* transport);
  uint32_t _internal_connect(const std::u16string& id, desktop_device_connection::IDeviceMonitor* monitor);
  uint32_t _read_device_agent(desktop_device_connection::IDevice* device, const std::u16string& id, uint32_t pin);
  // The transport's and the desktop channel's password requests, on the
  // device manager's threads; store keeps an accepted answer.
  bool _request_password(int32_t maximum, int32_t left, WCHAR* buffer, bool store);
  HRESULT _onChallengeEx(int32_t maximum, int32_t left);
  void _clear_stored_password();
  managed_object_ptr<desktop_device_connection::ITransport> _transport_ref();

  // ---- common exchange -------------------------------------------------------
  // Sends, waits and checks the status (non-200: recorded, drained, 7).
  uint32_t _exchange(const char* routine, const std::string& request, uint32_t timeoutMs,
                     device_file_response* response);
  // The wait and the status check of _exchange.
  uint32_t _await_answer(const char* routine, uint32_t timeoutMs, device_file_response* response);
  // The version text requests carry.
  std::string _version();
  // Reads an XML answer's body after a 200 answer (type, length, read, the
  // body-consumed event set); drops the connection on every failure.
  uint32_t _read_xml_body(const char* routine, const device_file_response& response, std::string* body);
  // Reads and discards a body nobody uses; false (connection dropped) when
  // it is too long or cannot be read.
  bool _drain_body(const char* routine, uint32_t length);
  void _body_consumed() { bodyConsumed_.Set(); }

  // ---- body sender -----------------------------------------------------------
  uint32_t _send_chunk(ByteStream* bytes, bool* drained);
  uint32_t _send_stream(bool* drained, int fd, uint64_t total, device_file_progress* progress);
  uint32_t _send_stream2(bool* drained, class device_wfstream_impl* stream, device_file_progress* progress);
  uint32_t _send_stream_ex(const std::u16string& path, device_file_progress* progress, int fd, uint64_t total,
                           bool* drained);
  uint32_t _stream_to_file(device_file_progress* progress, int fd, uint64_t total);
  uint32_t _stream_to_file_ex(const std::u16string& path, device_file_progress* progress, int fd, uint64_t total);
  // Holds back the next packet while the transport's queue is full.
  uint32_t _flow_check(const char* routine, device_file_progress* progress, uint64_t handedOver, uint64_t total,
                       uint32_t pauseMs);

  // ---- worker routines -------------------------------------------------------
  uint32_t _queue(tagWorkItem* item);
  // Queues an operation whose arguments are one or two paths.
  uint32_t _queue_paths(uint32_t opcode, const WCHAR* path1, const WCHAR* path2);
  uint32_t _dispatch(tagWorkItem* item);
  uint32_t p_list_directory(tagWorkItem* item);
  uint32_t _list_directory(const std::u16string& path, std::vector<device_file_object>* entries);
  uint32_t p_get_file_stat(tagWorkItem* item);
  uint32_t p_set_file_attribute(tagWorkItem* item);
  uint32_t p_get_encryption_state(tagWorkItem* item);
  uint32_t p_get_file(tagWorkItem* item, const char* routine, bool ranged);
  uint32_t p_get_file_chunk(tagWorkItem* item);
  uint32_t p_get_file_stream(tagWorkItem* item);
  uint32_t p_put_file(tagWorkItem* item);
  uint32_t p_put_file_ex(tagWorkItem* item);
  // The checks and the opening of an upload's local source.
  uint32_t _open_upload_source(const char* routine, tagWorkItem* item, class local_source_file* file);
  uint32_t p_put_file_chunk(tagWorkItem* item);
  uint32_t _put_file_stream(tagWorkItem* item);
  // Free space and size limit of the target's root for size bytes.
  uint32_t _check_root(const char* routine, const std::u16string& target, uint64_t size);
  // A whole PUT of size bytes whose body the sender puts on the wire.
  uint32_t _put_whole(const char* routine, const std::u16string& target, uint64_t size,
                      const std::function<uint32_t(bool*)>& sendBody);
  // Sends, waits for a bodiless answer and checks it.
  uint32_t _bodiless_exchange(const char* routine, const std::string& request, uint32_t timeoutMs);
  uint32_t p_move_or_copy(tagWorkItem* item, bool move);
  uint32_t p_create_directory(tagWorkItem* item);
  uint32_t p_delete_file(tagWorkItem* item);
  uint32_t p_enable_usbms(tagWorkItem* item);
  uint32_t p_force_usbms(tagWorkItem* item);
  uint32_t p_enable_mtp(tagWorkItem* item);
  uint32_t p_query_usbmode(tagWorkItem* item);
  void _send_MtpSwitchRequest();

  // ---- connection ------------------------------------------------------------
  uint32_t _open_transport(desktop_device_connection::ITransport* transport);
  void _internal_disconnect();
  void _receive_loop();

  // ---- dftp_root_table -------------------------------------------------------
  void record_mass_storage_support(const std::u16string& rootPath, bool supported) override;
  uint32_t root_attribute_bits(const std::u16string& rootPath) override;

  device_file_access_notify* notify_;
  RecursiveMutex countLock_;
  int32_t references_ = 1;
  device_file_timeouts timeouts_;

  // Connection.
  RecursiveMutex threadLock_;  // start and stop of the connection thread
  RecursiveMutex transportLock_;
  desktop_device_connection::ITransport* transport_ = nullptr;
  desktop_device_connection::ITransport* pendingTransport_ = nullptr;  // handed to the connection thread
  std::atomic<bool> connected_{false};
  std::atomic<uint32_t> connectionError_{0};
  std::atomic<uint32_t> connectError_{0};
  SyncEvent connectionAttempt_{true, false};
  device_file_info deviceInfo_;
  std::u16string deviceId_;
  uint32_t flags_ = 0;
  std::atomic<bool> contentStore_{false};

  // Password exchange between the device manager's threads and connect.
  class channel_notify : public desktop_device_connection::IDesktopChannelConnectionNotify {
   public:
    explicit channel_notify(device_file_access_impl* client) : client_(client) {}
    void on_disconnected(desktop_device_connection::IDevice*) override {}
    void on_data(desktop_device_connection::IDevice*) override {}
    bool password_required(desktop_device_connection::IDevice* device, int32_t left, int32_t maximum,
                           WCHAR* buffer) override;

   private:
    device_file_access_impl* client_;
  };
  channel_notify channelNotify_{this};
  RecursiveMutex passwordLock_;
  std::u16string storedPassword_;  // wiped when cleared; never logged
  std::u16string passwordAnswer_;
  int32_t passwordMaximum_ = 0;
  int32_t passwordLeft_ = 0;
  HRESULT challengeResult_ = 0;
  SyncEvent passwordRequest_{true, false};
  SyncEvent passwordAnswered_{true, false};

  // Packet buffers.
  std::vector<uint8_t> recvBuffer_;
  uint32_t recvLength_ = 0;
  uint32_t recvPosition_ = 0;
  std::vector<uint8_t> sendBuffer_;
  uint32_t maxTransmitUnit_ = 0;
  RecursiveMutex pendingLock_;
  int32_t pendingPackets_ = 0;  // announced less taken
  SyncEvent dataAvailable_{true, false};

  // Answers.
  RecursiveMutex responseLock_;
  device_file_response response_;
  SyncEvent responseReady_{true, false};
  SyncEvent bodyConsumed_{true, false};
  uint32_t lastStatus_ = 0;
  uint32_t lastExtendedError_ = 0;

  // Protocol.
  std::string version_ = "1.3";
  bool versionSettled_ = false;
  uint32_t level_ = 1;
  RecursiveMutex exchangeLock_;
  RecursiveMutex sendLock_;
  uint32_t lastFlowCheck_ = 0;

  dftp_last_errors lastErrors_;

  RecursiveMutex listenerLock_;
  std::map<std::u16string, std::vector<device_file_change_listener*>> listeners_;
  std::map<device_file_change_listener*, std::u16string> listenerPaths_;

  struct root_info {
    bool bits_known = false;
    uint32_t bits = 0;
    bool has_supportms = false;
    bool supportms = false;
  };
  RecursiveMutex rootLock_;
  std::map<std::u16string, root_info> roots_;

  // Last member: its thread uses everything above and stops first.
  proxy_worker worker_;
};
