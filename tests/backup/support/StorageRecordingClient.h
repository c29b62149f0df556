/*
 * Sits between the code under test and a real file client, and shares a Journal with the test. A
 * recorded call is written to the journal, then the hook runs, and only then does the call go on
 * to the inner client. For list_directory the journal may supply the listing itself, and the inner
 * client is then not asked. Calls such as get_file_stat, move_file and copy_file go through
 * without a record.
 */
#pragma once
// A device file client that passes every call to the real one and records
// the calls that name a device, in order, as "<call> <argument>...". A
// hook runs before each recorded call, so a test can act at an exact
// moment of a walk.

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "backup/support/StorageRecordingNotify.h"
#include "device_connection/file_access/DeviceFileAccess.h"

namespace storage_test {

// A listing of the given entries, as a client would hand it out.
class FixedListing : public device_file_object_list {
 public:
  explicit FixedListing(std::vector<device_file_object> entries) : entries_(std::move(entries)) {}
  // An index below zero or past the end gives null. The pointer leads into this listing's own
  // entries, so it is good only while the listing lives.
  device_file_object* item(int32_t index) override {
    return index >= 0 && static_cast<size_t>(index) < entries_.size() ? &entries_[static_cast<size_t>(index)] : nullptr;
  }
  int32_t count() override { return static_cast<int32_t>(entries_.size()); }
  int32_t AddRef() override { return refs_++; }
  // The last release deletes the object, and the private destructor keeps it from being made on
  // the stack or deleted directly.
  int32_t Release() override {
    const int32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~FixedListing() override = default;
  std::vector<device_file_object> entries_;
  // Starts at one: whoever creates the listing holds that reference, and it passes on with the
  // pointer.
  std::atomic<int32_t> refs_{1};
};

// A file entry of the name, as a listing of the folder holds it.
inline device_file_object FileEntry(const std::u16string& folder, const std::u16string& name, uint64_t size) {
  device_file_object entry;
  // Folder "/a" and name "b.txt" give "/a/b.txt", so the folder is given without a slash at its
  // end.
  const std::u16string full = folder + u"/" + name;
  // The copies do not check for room, so name, folder and full path must each fit their array in
  // the entry.
  std::copy(name.begin(), name.end(), entry.name);
  std::copy(folder.begin(), folder.end(), entry.directory);
  std::copy(full.begin(), full.end(), entry.full_path);
  entry.size = size;
  entry.flags = DFO_FILE;
  return entry;
}

class RecordingFileClient : public device_file_access {
 public:
  // Owned by the test and only pointed to by the client, so it must outlive the client. The lock
  // guards the list of calls and the moment at which the hooks are copied.
  struct Journal {
    std::mutex lock;
    std::vector<std::string> calls;
    // Gets the same text that was just added to calls. It runs on the thread that made the call,
    // which waits until the hook returns.
    std::function<void(const std::string& call)> before;
    // A listing given in place of the device's for the call, or null.
    std::function<device_file_object_list*(const std::string& call)> listing;

    // Returns a copy, so the test can look through it while other threads go on recording.
    std::vector<std::string> Calls() {
      std::lock_guard<std::mutex> hold(lock);
      return calls;
    }
  };

  // Takes over the caller's reference on inner: none is added here, and the destructor releases
  // it. Inner must therefore not be null.
  RecordingFileClient(device_file_access* inner, Journal* journal) : inner_(inner), journal_(journal) {}

  int32_t AddRef() override { return ++refs_; }
  // When the last reference goes, the destructor also gives up the one held on the inner client.
  int32_t Release() override {
    const int32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  uint32_t connect(const WCHAR* deviceId, uint32_t flags) override {
    // The flags are written in decimal, so flags of 16 for a device "x" give "connect x 16".
    Note("connect " + Narrow(deviceId) + " " + std::to_string(flags));
    return inner_->connect(deviceId, flags);
  }
  bool is_connected() override { return inner_->is_connected(); }
  void disconnect() override { inner_->disconnect(); }
  uint32_t get_device_info(device_file_info* info) override { return inner_->get_device_info(info); }
  uint32_t list_directory(const WCHAR* path, device_file_object_list** list) override {
    const std::string call = "list_directory " + Narrow(path);
    // Noted first, so the call shows in the journal even when a scripted listing answers it.
    Note(call);
    std::function<device_file_object_list*(const std::string&)> listing;
    {
      std::lock_guard<std::mutex> hold(journal_->lock);
      // Copied under the lock but called after it is released, so the function may itself use
      // Calls() without locking up.
      listing = journal_->listing;
    }
    // Without a listing function, or when it returns null for this path, the call goes on to the
    // device.
    if (device_file_object_list* given = listing ? listing(call) : nullptr) {
      *list = given;
      return DFA_OK;
    }
    return inner_->list_directory(path, list);
  }
  uint32_t get_file_stat(const WCHAR* path, device_file_object* entry) override {
    return inner_->get_file_stat(path, entry);
  }
  uint32_t set_file_attribute(const WCHAR* path, uint32_t flags) override {
    Note("set_file_attribute " + Narrow(path) + " " + std::to_string(flags));
    return inner_->set_file_attribute(path, flags);
  }
  uint32_t put_file(const WCHAR* devicePath, bool truncate, device_wfstream** stream) override {
    // The truncate flag is not recorded, and the overload that takes a local path writes the same
    // text. The journal therefore does not tell the two apart.
    Note("put_file " + Narrow(devicePath));
    return inner_->put_file(devicePath, truncate, stream);
  }
  uint32_t put_file(const WCHAR* localPath, const WCHAR* devicePath, device_file_progress* progress) override {
    Note("put_file " + Narrow(devicePath));
    return inner_->put_file(localPath, devicePath, progress);
  }
  uint32_t get_file(const WCHAR* devicePath, device_rfstream** stream) override {
    Note("get_file " + Narrow(devicePath));
    return inner_->get_file(devicePath, stream);
  }
  uint32_t get_file(const WCHAR* devicePath, const WCHAR* localPath, device_file_progress* progress) override {
    // Only the device path is recorded, as in the stream overload; the local path is left out.
    Note("get_file " + Narrow(devicePath));
    return inner_->get_file(devicePath, localPath, progress);
  }
  uint32_t move_file(const WCHAR* source, const WCHAR* destination) override {
    return inner_->move_file(source, destination);
  }
  uint32_t copy_file(const WCHAR* source, const WCHAR* destination) override {
    return inner_->copy_file(source, destination);
  }
  uint32_t create_directory(const WCHAR* path) override {
    Note("create_directory " + Narrow(path));
    return inner_->create_directory(path);
  }
  uint32_t delete_file(const WCHAR* path) override {
    Note("delete_file " + Narrow(path));
    return inner_->delete_file(path);
  }
  uint32_t enable_usbms(bool enable, const WCHAR* root) override { return inner_->enable_usbms(enable, root); }
  uint32_t enable_usbms(bool enable) override { return inner_->enable_usbms(enable); }
  uint32_t force_usbms(const WCHAR* root) override { return inner_->force_usbms(root); }
  uint32_t enable_mtp() override { return inner_->enable_mtp(); }
  uint32_t query_usbmode(device_file_system_states* states) override { return inner_->query_usbmode(states); }
  uint32_t register_change_notification(const WCHAR* path, device_file_change_listener* listener) override {
    return inner_->register_change_notification(path, listener);
  }
  uint32_t revoke_change_notification(device_file_change_listener* listener) override {
    return inner_->revoke_change_notification(listener);
  }
  device_file_last_error get_last_error(device_file_last_error* out) override { return inner_->get_last_error(out); }
  uint32_t get_encryption_state(uint8_t* encrypted, uint32_t* media) override {
    return inner_->get_encryption_state(encrypted, media);
  }
  uint32_t get_connect_error() override { return inner_->get_connect_error(); }
  bool get_usbms_drives(device_file_info* info) override { return inner_->get_usbms_drives(info); }
  uint32_t is_massstorage_supported(const WCHAR* root, uint8_t* supported) override {
    return inner_->is_massstorage_supported(root, supported);
  }

 private:
  ~RecordingFileClient() override { inner_->Release(); }

  void Note(const std::string& call) {
    std::function<void(const std::string&)> before;
    {
      std::lock_guard<std::mutex> hold(journal_->lock);
      // The call is listed before the hook runs, so a hook that counts the calls finds its own
      // among them.
      journal_->calls.push_back(call);
      before = journal_->before;
    }
    // Run outside the lock, because the mutex is not recursive and a hook that called Calls()
    // would otherwise wait for itself.
    if (before) before(call);
  }

  device_file_access* inner_;
  Journal* journal_;
  std::atomic<int32_t> refs_{1};
};

}  // namespace storage_test
