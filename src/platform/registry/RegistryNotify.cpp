/*
 * Reports registry changes by polling. The part of a key that the filter covers is written out as
 * one text, and its hash is compared with the one taken at registration. A synchronous caller
 * polls on its own thread; asynchronous requests go to one shared Watcher, whose detached thread
 * starts with the first registration and ends when none are left. A registration fires once,
 * through a change or through the release of its key, and is then gone.
 */
#include "platform/registry/RegistryNotify.h"

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Handle.h"
#include "platform/registry/RegistryKeyHandle.h"
#include "platform/threading/Event.h"

namespace {

using platform::RegistryStore;

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr int kMaxDepth = 512;

// The length in front keeps different lists apart: "a", "bc" gives 1:a2:bc and "ab", "c" gives
// 2:ab1:c, though the letters joined are the same.
void AppendName(std::string& out, const std::u16string& name) {
  out.append(std::to_string(name.size())).push_back(':');
  out.append(reinterpret_cast<const char*>(name.data()), name.size() * 2);
}

// What the filter covers of the key (and below it, for a subtree), as one
// text; "deleted" when the key is gone.
LONG Describe(RegistryStore& store, RegistryStore::KeyId id, bool subtree, DWORD filter,
              std::string& out, int depth) {
  if (depth > kMaxDepth) return win::ERROR_SUCCESS;
  if (filter & win::REG_NOTIFY_CHANGE_LAST_SET) {
    std::vector<RegistryStore::Value> values;
    if (LONG rc = store.AllValues(id, &values)) return rc;
    out.push_back('V');
    for (const auto& v : values) {
      AppendName(out, v.name);
      out.append(std::to_string(v.type)).push_back(':');
      out.append(std::to_string(v.data.size())).push_back(':');
      out.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
    }
  }
  std::vector<std::u16string> names;
  if (LONG rc = store.SubKeyNames(id, &names)) return rc;
  if (filter & win::REG_NOTIFY_CHANGE_NAME) {
    out.push_back('K');
    for (const auto& name : names) AppendName(out, name);
  }
  if (subtree) {
    for (const auto& name : names) {
      RegistryStore::KeyId child = 0;
      // A child that cannot be opened is left out instead of failing the whole description.
      if (store.OpenPath(id, name, false, &child, nullptr) != win::ERROR_SUCCESS) continue;
      // The braces record nesting, so a key below a child reads differently from one beside it.
      out.push_back('{');
      AppendName(out, name);
      if (LONG rc = Describe(store, child, true, filter, out, depth + 1)) return rc;
      out.push_back('}');
    }
  }
  return win::ERROR_SUCCESS;
}

// "deleted" and "error" are hashed like any other text, so deleting a watched key counts as a
// change. Neither can be mistaken for a real description, which is empty or starts with V, K or a
// brace.
std::string Snapshot(RegistryStore::KeyId id, bool subtree, DWORD filter) {
  std::string text;
  LONG rc = RegistryStore::With([&](RegistryStore& store) {
    if (LONG r = store.CheckExists(id)) return r;
    return Describe(store, id, subtree, filter, text, 0);
  });
  if (rc == win::ERROR_FILE_NOT_FOUND || rc == win::ERROR_KEY_DELETED) return "deleted";
  return rc == win::ERROR_SUCCESS ? text : std::string("error");
}

// `key` only identifies the handle for Release; polling uses `id` and so never reads through an
// HKEY that may be closed by then. `event` is a duplicate owned by the registration, and `digest`
// is the hash at registration.
struct Registration {
  HKEY key;
  RegistryStore::KeyId id;
  bool subtree;
  DWORD filter;
  HANDLE event;
  size_t digest;
};

// Process-wide; never destroyed so the watcher may run while statics go.
class Watcher {
 public:
  static Watcher& Instance() {
    static Watcher* instance = [] {
      auto* watcher = new Watcher;
      // Runs before the store's own statics go: no snapshot may start after it.
      std::atexit([] { Instance().Stop(); });
      return watcher;
    }();
    return *instance;
  }

  // Waits for a poll in progress to finish; the next one sees exiting_ and returns before reading
  // the store.
  void Stop() {
    std::lock_guard busy(busy_);
    exiting_ = true;
  }

  void Add(Registration registration) {
    std::lock_guard lock(mutex_);
    registrations_.push_back(registration);
    // running_ is tested and set under the same lock under which Run clears it, so a new
    // registration is not left without a thread.
    if (!running_) {
      running_ = true;
      std::thread([this] { Run(); }).detach();
    }
  }

  void Release(HKEY key) {
    std::list<Registration> fired;
    {
      std::lock_guard lock(mutex_);
      for (auto it = registrations_.begin(); it != registrations_.end();) {
        // Taken before the splice, which moves the node into the other list and with it the way to
        // its successor.
        auto next = std::next(it);
        if (it->key == key) fired.splice(fired.end(), registrations_, it);
        it = next;
      }
    }
    // Fired after the lock is dropped, so no event call runs with mutex_ held.
    for (auto& r : fired) Fire(r);
  }

 private:
  static void Fire(Registration& r) {
    win::SetEvent(r.event);
    win::CloseHandle(r.event);
  }

  void Run() {
    for (;;) {
      std::this_thread::sleep_for(kPollInterval);
      std::list<Registration> current;
      {
        std::lock_guard lock(mutex_);
        if (registrations_.empty()) {
          running_ = false;
          return;
        }
        // Polling works on a copy, so Add and Release need not wait for the snapshots.
        current = registrations_;
      }
      std::list<Registration> changed;
      {
        std::lock_guard busy(busy_);
        if (exiting_) return;
        for (const auto& r : current)
          if (std::hash<std::string>{}(Snapshot(r.id, r.subtree, r.filter)) != r.digest)
            changed.push_back(r);
      }
      if (changed.empty()) continue;
      std::list<Registration> fired;
      {
        std::lock_guard lock(mutex_);
        for (const auto& c : changed) {
          for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
            // Release may have fired the entry in the meantime; only one still in the list is
            // moved, so none fires twice.
            if (it->key == c.key && it->event == c.event && it->digest == c.digest) {
              fired.splice(fired.end(), registrations_, it);
              // Needed for more than speed: after the splice `it` belongs to `fired`, and going on
              // would walk the wrong list.
              break;
            }
          }
        }
      }
      for (auto& r : fired) Fire(r);
    }
  }

  // Guards registrations_ and running_. It is never held together with busy_, which guards
  // exiting_, so the two cannot deadlock.
  std::mutex mutex_;
  std::list<Registration> registrations_;
  bool running_ = false;
  std::mutex busy_;  // held while a snapshot reads the store
  bool exiting_ = false;
};

}  // namespace

namespace win {

LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event,
                             BOOL asynchronous) {
  const DWORD known = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                      REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
  // Only an asynchronous call must bring an event, as a synchronous one reports by returning.
  if (filter == 0 || (filter & ~known) || (asynchronous && !event)) return ERROR_INVALID_PARAMETER;
  RegistryStore::KeyId id = 0;
  LONG rc = RegistryStore::With([&](RegistryStore& store) -> LONG {
    REGSAM access = 0;
    if (LONG r = platform::ResolveRegistryKey(store, key, &id, &access)) return r;
    return (access & KEY_NOTIFY) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  });
  if (rc) return rc;
  const bool subtree = watchSubtree != FALSE;
  // The starting state is taken before Add, so a change that falls in between is found by the
  // first poll.
  const size_t digest = std::hash<std::string>{}(Snapshot(id, subtree, filter));
  if (!asynchronous) {
    // Blocks without a time limit until the state differs; deletion of the key ends the wait as
    // well.
    while (std::hash<std::string>{}(Snapshot(id, subtree, filter)) == digest)
      std::this_thread::sleep_for(kPollInterval);
    if (event) SetEvent(event);
    return ERROR_SUCCESS;
  }
  // With a duplicate of its own, the watcher does not depend on the caller keeping the event
  // handle open.
  HANDLE own = DuplicateHandle(event);
  if (!own) return ERROR_INVALID_HANDLE;
  Watcher::Instance().Add({key, id, subtree, filter, own, digest});
  return ERROR_SUCCESS;
}

}  // namespace win

namespace platform {

void ReleaseRegistryNotifications(HKEY key) { Watcher::Instance().Release(key); }

REGSAM RegistryKeyAccess(HKEY key) {
  if (!key) return 0;
  // The roots are answered before key->access is read, because only opened or created keys point
  // at an HKEY__.
  if (key == win::HKEY_LOCAL_MACHINE || key == win::HKEY_CURRENT_USER || key == win::HKEY_CLASSES_ROOT)
    return win::KEY_ALL_ACCESS;
  return key->access;
}

}  // namespace platform
