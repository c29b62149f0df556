/*
 * Keeps the registry in two SQLite tables, one row per key and one per value, and answers lookups,
 * edits and listings on them. With takes the process-wide lock, opens the database or switches to
 * another one when needed, and hands the store to the caller's work, so the methods run with that
 * lock held. OpenPath turns a path into the key id that the other methods take. Impl caches the
 * prepared statements, and Statement resets one when its scope ends. Creating keys and deleting
 * them run inside a write transaction, so a failure undoes the whole step.
 */
#include "platform/registry/RegistryStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/core/LastError.h"
#include "platform/core/LoaderHome.h"
#include "platform/registry/Registry.h"

namespace platform {

namespace {

// Runs at every open, so each part must tolerate existing tables and rows. The root ids 1 and 2
// must equal kLocalMachine and kCurrentUser; their parent 0 is no key's id. AUTOINCREMENT keeps
// the id of a deleted key from being given to a new one, so a stale id cannot reach another key.
// The tables have no foreign keys: code that deletes a key must delete its values too.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    "  (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),"
    "  (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user');";

// Copies the text out, because SQLite's pointer is good only until the statement is stepped or
// reset. The text is fetched before its size, since the fetch may convert the encoding and change
// the byte count. A NULL column gives an empty string.
std::u16string ColumnText16(sqlite3_stmt* stmt, int column) {
  auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, column));
  int bytes = sqlite3_column_bytes16(stmt, column);
  return text ? std::u16string(text, static_cast<size_t>(bytes) / 2) : std::u16string();
}

// SQLITE_TRANSIENT makes SQLite copy the text, which lets callers pass a temporary such as
// Fold(name). The length is in bytes, two for each UTF-16 unit.
void BindText16(sqlite3_stmt* stmt, int index, std::u16string_view text) {
  sqlite3_bind_text16(stmt, index, text.data(), static_cast<int>(text.size() * 2),
                      SQLITE_TRANSIENT);
}

// A cached statement in use; resetting it when done ends its read
// transaction, so later reads see other processes' writes.
class Statement {
 public:
  Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}  // NOLINT: implicit on purpose
  // A copy going out of scope would reset the statement while the other one is still reading rows.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (stmt_) sqlite3_reset(stmt_);
  }
  // Lets the wrapper go straight into sqlite3 calls, and makes `!stmt` the test for a failed
  // Prepare.
  operator sqlite3_stmt*() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace

struct RegistryStore::Impl {
  sqlite3* db = nullptr;
  std::string path;
  // Keyed by the address of the SQL text, not by its content. The text must therefore be a literal
  // or other constant that outlives the store; a reused buffer would find the wrong statement.
  std::map<const char*, sqlite3_stmt*> statements;

  ~Impl() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalised
    // ones.
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    if (db) sqlite3_close(db);
  }

  // A prepared statement, reset and with its bindings cleared.
  sqlite3_stmt* Prepare(const char* sql) {
    // There is one statement per SQL text, so preparing the same text again restarts it. Two
    // overlapping uses would share one cursor and one set of bindings.
    auto found = statements.find(sql);
    if (found != statements.end()) {
      sqlite3_reset(found->second);
      sqlite3_clear_bindings(found->second);
      return found->second;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      return nullptr;
    statements.emplace(sql, stmt);
    return stmt;
  }

  bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

namespace {

// Guards g_store and, since With holds it while the work runs, the connection and its statements
// too. It is not recursive: work that calls With again would deadlock.
std::mutex g_lock;
std::unique_ptr<RegistryStore> g_store;

// Makes the database file owner-only before SQLite opens it, never through
// a symbolic link.
bool CreatePrivateFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

RegistryStore::RegistryStore(Impl* impl) : impl_(impl) {}
RegistryStore::~RegistryStore() { delete impl_; }

std::filesystem::path RegistryStore::DatabasePath() {
  return LoaderHomeFolder("registry") / "registry.db";
}

LONG RegistryStore::With(const std::function<LONG(RegistryStore&)>& work) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The open database serves every access while LOADER_HOME names its home:
  // only a store that must be opened looks at the disc.
  if (g_store && g_store->impl_->path == (LoaderHomePath() / "registry" / "registry.db").native())
    return work(*g_store);
  // Reached when no store is open or the home's path differs from the open one.
  std::filesystem::path path;
  try {
    path = DatabasePath();
  } catch (const std::exception&) {
    return win::ERROR_CANTOPEN;
  }
  if (!g_store || g_store->impl_->path != path.string()) {
    // The old database is closed before the new one is opened. If a later step fails, g_store
    // stays empty and the next call tries again from the start.
    g_store.reset();
    if (!CreatePrivateFile(path)) return win::ERROR_CANTOPEN;
    auto impl = std::make_unique<Impl>();
    impl->path = path.string();
    // There is no SQLITE_OPEN_CREATE, so the file made above has to exist; SQLite takes an empty
    // file as a new database. NOMUTEX drops SQLite's own locking, which g_lock replaces.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    // A failed open may still leave a handle in impl->db; the Impl destructor closes it.
    if (sqlite3_open_v2(path.c_str(), &impl->db, flags, nullptr) != SQLITE_OK)
      return win::ERROR_CANTOPEN;
    sqlite3_busy_timeout(impl->db, 10000);
    // The journal mode is set first because it cannot change to WAL inside a transaction. BEGIN
    // IMMEDIATE takes the write lock at once, so two processes opening a new database set up the
    // tables one after the other.
    if (!impl->Exec("PRAGMA journal_mode=WAL;") || !impl->Exec("PRAGMA synchronous=NORMAL;") ||
        !impl->Exec("BEGIN IMMEDIATE;"))
      return win::ERROR_CANTOPEN;
    if (!impl->Exec(kSchema)) {
      impl->Exec("ROLLBACK;");
      return win::ERROR_BADDB;
    }
    if (!impl->Exec("COMMIT;")) return win::ERROR_CANTOPEN;
    g_store.reset(new RegistryStore(impl.release()));
  }
  return work(*g_store);
}

// The result is stored in the `fold` columns and compared there exactly. Changing the mapping
// would leave existing rows under their old form, where lookups no longer find them. Characters
// outside the ranges below stay as they are, and the length does not change.
std::u16string RegistryStore::Fold(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c + 32);
    } else if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) ||  // Latin-1
               (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||  // Greek
               (c >= 0x410 && c <= 0x42F)) {               // Cyrillic
      c = static_cast<char16_t>(c + 32);
    } else if (c >= 0x400 && c <= 0x40F) {
      // These Cyrillic capitals lie 80 below their small letters: 0x401 becomes 0x451.
      c = static_cast<char16_t>(c + 80);
    } else if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 &&
               c != 0x149 && c != 0x17F) {
      // Latin Extended-A pairs: even upper, odd lower (two shifted runs).
      bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
      if ((c % 2 == 0) != shifted) c = static_cast<char16_t>(c + 1);
    }
  }
  return folded;
}

// Tells a deleted key from a failed read: no row gives ERROR_KEY_DELETED, an SQLite error
// ERROR_REGISTRY_IO_FAILED. The other methods call it first, so that an id whose key has gone is
// not mistaken for a key without values or sub-keys.
LONG RegistryStore::CheckExists(KeyId key) {
  Statement stmt = impl_->Prepare("SELECT 1 FROM keys WHERE id = ?1;");
  if (!stmt) return win::ERROR_REGISTRY_IO_FAILED;
  sqlite3_bind_int64(stmt, 1, key);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return win::ERROR_SUCCESS;
  return rc == SQLITE_DONE ? win::ERROR_KEY_DELETED : win::ERROR_REGISTRY_IO_FAILED;
}

LONG RegistryStore::OpenPath(KeyId base, std::u16string_view path, bool create, KeyId* result,
                             bool* created) {
  if (created) *created = false;
  if (LONG rc = CheckExists(base)) return rc;
  // Taking the write lock before the first lookup stops another process from adding the same key
  // between the SELECT and the INSERT.
  if (create && !impl_->Exec("BEGIN IMMEDIATE;")) return win::ERROR_REGISTRY_IO_FAILED;
  KeyId current = base;
  bool madeAny = false;
  LONG rc = win::ERROR_SUCCESS;
  size_t start = 0;
  // The bound is inclusive, and `start` ends one past the path's size. "Software\App\" has 13
  // characters: the parts are 0-8 and 9-12, then an empty one at 13 that is skipped, and start =
  // 14 ends the loop. An empty path makes one empty pass and leaves `current` at `base`.
  while (start <= path.size() && rc == win::ERROR_SUCCESS) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::u16string folded = Fold(part);
    Statement find = impl_->Prepare("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2;");
    if (!find) {
      rc = win::ERROR_REGISTRY_IO_FAILED;
      break;
    }
    sqlite3_bind_int64(find, 1, current);
    BindText16(find, 2, folded);
    int step = sqlite3_step(find);
    if (step == SQLITE_ROW) {
      current = sqlite3_column_int64(find, 0);
      continue;
    }
    if (step != SQLITE_DONE) {
      rc = win::ERROR_REGISTRY_IO_FAILED;
    } else if (!create) {
      // Without `create` the first missing component ends the walk.
      rc = win::ERROR_FILE_NOT_FOUND;
    } else {
      Statement add = impl_->Prepare("INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3);");
      if (!add) {
        rc = win::ERROR_REGISTRY_IO_FAILED;
        break;
      }
      sqlite3_bind_int64(add, 1, current);
      // The new row keeps the spelling given here; later opens in another case match its fold and
      // leave the name alone.
      BindText16(add, 2, part);
      BindText16(add, 3, folded);
      if (sqlite3_step(add) != SQLITE_DONE) {
        rc = win::ERROR_REGISTRY_IO_FAILED;
      } else {
        // The id column is an INTEGER PRIMARY KEY and so the rowid itself. The next component is
        // looked up below this new key.
        current = sqlite3_last_insert_rowid(impl_->db);
        madeAny = true;
      }
    }
  }
  if (create) {
    if (rc == win::ERROR_SUCCESS) {
      if (!impl_->Exec("COMMIT;")) rc = win::ERROR_REGISTRY_IO_FAILED;
    }
    // Also undoes a failed COMMIT. If "A\B\C" fails at C, the A and B made on the way go as well.
    if (rc != win::ERROR_SUCCESS) impl_->Exec("ROLLBACK;");
  }
  if (rc == win::ERROR_SUCCESS) {
    *result = current;
    // True when at least one component was made, not just the last. `result` is written on success
    // alone.
    if (created) *created = madeAny;
  }
  return rc;
}

// Matches by fold but returns the stored spelling: a value set as "Path" and asked for as "PATH"
// comes back named "Path".
LONG RegistryStore::GetValue(KeyId key, std::u16string_view name, Value* value) {
  if (LONG rc = CheckExists(key)) return rc;
  Statement stmt = impl_->Prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2;");
  if (!stmt) return win::ERROR_REGISTRY_IO_FAILED;
  sqlite3_bind_int64(stmt, 1, key);
  BindText16(stmt, 2, Fold(name));
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return win::ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return win::ERROR_REGISTRY_IO_FAILED;
  value->name = ColumnText16(stmt, 0);
  value->type = static_cast<DWORD>(sqlite3_column_int64(stmt, 1));
  auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 2));
  value->data.assign(bytes, bytes + sqlite3_column_bytes(stmt, 2));
  return win::ERROR_SUCCESS;
}

// The conflict clause leaves `name` and `seq` alone. Setting "Path" and then "PATH" keeps one row,
// still spelled "Path" and in its old place, with the new type and data.
LONG RegistryStore::SetValue(KeyId key, std::u16string_view name, DWORD type, const uint8_t* data,
                             size_t size) {
  if (LONG rc = CheckExists(key)) return rc;
  // An update keeps the value's place in the creation order.
  Statement stmt = impl_->Prepare(
      "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
      " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data;");
  if (!stmt) return win::ERROR_REGISTRY_IO_FAILED;
  sqlite3_bind_int64(stmt, 1, key);
  BindText16(stmt, 2, name);
  BindText16(stmt, 3, Fold(name));
  sqlite3_bind_int64(stmt, 4, type);
  // A null pointer would be bound as SQL NULL, which the NOT NULL column rejects. With size 0 this
  // address gives an empty blob instead, and the byte itself is not read.
  static const uint8_t kNothing = 0;
  sqlite3_bind_blob64(stmt, 5, size ? data : &kNothing, size, SQLITE_TRANSIENT);
  return sqlite3_step(stmt) == SQLITE_DONE ? win::ERROR_SUCCESS : win::ERROR_CANTWRITE;
}

LONG RegistryStore::DeleteValue(KeyId key, std::u16string_view name) {
  if (LONG rc = CheckExists(key)) return rc;
  Statement stmt = impl_->Prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2;");
  if (!stmt) return win::ERROR_REGISTRY_IO_FAILED;
  sqlite3_bind_int64(stmt, 1, key);
  BindText16(stmt, 2, Fold(name));
  if (sqlite3_step(stmt) != SQLITE_DONE) return win::ERROR_CANTWRITE;
  // The DELETE succeeds even when nothing matches, so the count of changed rows tells whether the
  // value existed.
  return sqlite3_changes(impl_->db) ? win::ERROR_SUCCESS : win::ERROR_FILE_NOT_FOUND;
}

// The index counts from 0 in fold order. Sub-keys "b", "A" and "C" give "A", "b", "C", and index 3
// gives ERROR_NO_MORE_ITEMS. Adding or deleting a sub-key between calls shifts the positions after
// it.
LONG RegistryStore::SubKeyAt(KeyId key, DWORD index, std::u16string* name) {
  if (LONG rc = CheckExists(key)) return rc;
  Statement stmt = impl_->Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2;");
  if (!stmt) return win::ERROR_REGISTRY_IO_FAILED;
  sqlite3_bind_int64(stmt, 1, key);
  sqlite3_bind_int64(stmt, 2, index);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return win::ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return win::ERROR_REGISTRY_IO_FAILED;
  *name = ColumnText16(stmt, 0);
  return win::ERROR_SUCCESS;
}

// Counts in creation order. After setting a, b and c and deleting b, index 1 gives c; setting b
// again puts it last, because it gets a new seq.
LONG RegistryStore::ValueAt(KeyId key, DWORD index, Value* value) {
  if (LONG rc = CheckExists(key)) return rc;
  Statement stmt = impl_->Prepare(
      "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2;");
  if (!stmt) return win::ERROR_REGISTRY_IO_FAILED;
  sqlite3_bind_int64(stmt, 1, key);
  sqlite3_bind_int64(stmt, 2, index);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return win::ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return win::ERROR_REGISTRY_IO_FAILED;
  value->name = ColumnText16(stmt, 0);
  value->type = static_cast<DWORD>(sqlite3_column_int64(stmt, 1));
  auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 2));
  value->data.assign(bytes, bytes + sqlite3_column_bytes(stmt, 2));
  return win::ERROR_SUCCESS;
}

LONG RegistryStore::SubKeyNames(KeyId key, std::vector<std::u16string>* names) {
  if (LONG rc = CheckExists(key)) return rc;
  Statement stmt = impl_->Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY fold;");
  if (!stmt) return win::ERROR_REGISTRY_IO_FAILED;
  sqlite3_bind_int64(stmt, 1, key);
  // Cleared once the key is known to exist, so a deleted key leaves the caller's list untouched. A
  // read error halfway leaves the names read so far.
  names->clear();
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) names->push_back(ColumnText16(stmt, 0));
  return rc == SQLITE_DONE ? win::ERROR_SUCCESS : win::ERROR_REGISTRY_IO_FAILED;
}

LONG RegistryStore::AllValues(KeyId key, std::vector<Value>* values) {
  if (LONG rc = CheckExists(key)) return rc;
  Statement stmt = impl_->Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq;");
  if (!stmt) return win::ERROR_REGISTRY_IO_FAILED;
  sqlite3_bind_int64(stmt, 1, key);
  values->clear();
  int rc;
  // Name and data are copied before the next step, which invalidates the pointers SQLite returned.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Value value;
    value.name = ColumnText16(stmt, 0);
    value.type = static_cast<DWORD>(sqlite3_column_int64(stmt, 1));
    auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 2));
    value.data.assign(bytes, bytes + sqlite3_column_bytes(stmt, 2));
    values->push_back(std::move(value));
  }
  return rc == SQLITE_DONE ? win::ERROR_SUCCESS : win::ERROR_REGISTRY_IO_FAILED;
}

LONG RegistryStore::DeleteKey(KeyId key) {
  if (key == kLocalMachine || key == kCurrentUser) return win::ERROR_ACCESS_DENIED;
  // The write lock covers both the check for sub-keys and the deletes, so no other process can add
  // a sub-key in between.
  if (!impl_->Exec("BEGIN IMMEDIATE;")) return win::ERROR_REGISTRY_IO_FAILED;
  LONG rc = CheckExists(key);
  if (rc == win::ERROR_SUCCESS) {
    Statement child = impl_->Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1;");
    if (!child) {
      rc = win::ERROR_REGISTRY_IO_FAILED;
    } else {
      sqlite3_bind_int64(child, 1, key);
      int step = sqlite3_step(child);
      if (step == SQLITE_ROW) rc = win::ERROR_ACCESS_DENIED;
      else if (step != SQLITE_DONE) rc = win::ERROR_REGISTRY_IO_FAILED;
    }
  }
  if (rc == win::ERROR_SUCCESS) {
    Statement vals = impl_->Prepare("DELETE FROM vals WHERE key = ?1;");
    Statement self = impl_->Prepare("DELETE FROM keys WHERE id = ?1;");
    if (!vals || !self) {
      rc = win::ERROR_REGISTRY_IO_FAILED;
    } else {
      sqlite3_bind_int64(vals, 1, key);
      sqlite3_bind_int64(self, 1, key);
      if (sqlite3_step(vals) != SQLITE_DONE || sqlite3_step(self) != SQLITE_DONE)
        rc = win::ERROR_CANTWRITE;
    }
  }
  if (rc == win::ERROR_SUCCESS && !impl_->Exec("COMMIT;")) rc = win::ERROR_REGISTRY_IO_FAILED;
  if (rc != win::ERROR_SUCCESS) impl_->Exec("ROLLBACK;");
  return rc;
}

LONG RegistryStore::DeleteTree(KeyId key, bool self) {
  // A root can be emptied with `self` false, but its own row has to stay.
  if (self && (key == kLocalMachine || key == kCurrentUser)) return win::ERROR_ACCESS_DENIED;
  if (!impl_->Exec("BEGIN IMMEDIATE;")) return win::ERROR_REGISTRY_IO_FAILED;
  LONG rc = CheckExists(key);
  if (rc == win::ERROR_SUCCESS) {
    // Every key of the tree, found with a recursive query, goes in one
    // transaction together with its values.
    const char* sql =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
        "  SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
        " SELECT id FROM tree;";
    Statement walk = impl_->Prepare(sql);
    // The ids are gathered before the first delete, so the walk does not read a table that is
    // changing under it.
    std::vector<KeyId> ids;
    if (!walk) {
      rc = win::ERROR_REGISTRY_IO_FAILED;
    } else {
      sqlite3_bind_int64(walk, 1, key);
      int step;
      while ((step = sqlite3_step(walk)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(walk, 0));
      if (step != SQLITE_DONE) rc = win::ERROR_REGISTRY_IO_FAILED;
    }
    for (KeyId id : ids) {
      if (rc != win::ERROR_SUCCESS) break;
      Statement vals = impl_->Prepare("DELETE FROM vals WHERE key = ?1;");
      if (!vals) {
        rc = win::ERROR_REGISTRY_IO_FAILED;
        break;
      }
      sqlite3_bind_int64(vals, 1, id);
      if (sqlite3_step(vals) != SQLITE_DONE) rc = win::ERROR_CANTWRITE;
      // With `self` false and key 5 holding sub-keys 8 and 9, the values of all three go, then
      // rows 8 and 9, while row 5 stays.
      if (rc == win::ERROR_SUCCESS && (id != key || self)) {
        Statement del = impl_->Prepare("DELETE FROM keys WHERE id = ?1;");
        if (!del) {
          rc = win::ERROR_REGISTRY_IO_FAILED;
          break;
        }
        sqlite3_bind_int64(del, 1, id);
        if (sqlite3_step(del) != SQLITE_DONE) rc = win::ERROR_CANTWRITE;
      }
    }
  }
  if (rc == win::ERROR_SUCCESS && !impl_->Exec("COMMIT;")) rc = win::ERROR_REGISTRY_IO_FAILED;
  if (rc != win::ERROR_SUCCESS) impl_->Exec("ROLLBACK;");
  return rc;
}

}  // namespace platform
