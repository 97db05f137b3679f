#include "platform/Registry.h"

#include <sqlite3.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace quor {
namespace {

// Keys form a tree by parent id. A hive is the virtual key -1 - hive, so top-level keys of
// different hives never collide and the hive's own values need no special case. NOCASE
// folds ASCII only, the same folding the components use everywhere else.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
    "  UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE, data TEXT NOT NULL,"
    "  PRIMARY KEY(key, name));";

constexpr int kBusyTimeoutMs = 5000;

int64_t HiveKey(Hive hive) {
  return -1 - static_cast<int64_t>(hive);
}

std::vector<std::string_view> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// One prepared statement, finalised on every path out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int index, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& Bind(int index, std::string_view text) {
    if (stmt_) {
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return bytes ? std::string(bytes, sqlite3_column_bytes(stmt_, column)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction: committed by Commit, rolled back otherwise. IMMEDIATE takes the
// write lock at once, so two writers wait for each other (busy timeout) instead of failing
// halfway.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    began_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Transaction() {
    if (began_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool began() const { return began_; }
  HResult Commit() {
    done_ = true;
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? kOk : kFail;
  }

 private:
  sqlite3* db_;
  bool began_ = false;
  bool done_ = false;
};

std::string PercentEncoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '.' || c == '-' || c == '_') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// How a reader names the store to SQLite. A WAL store that a writer has open has its -wal
// and -shm files, and the reader shares them. Without a -wal file no writer has it open (the
// last one to close removes it), and reading it as SQLite would, through a -wal and -shm of
// the reader's own, fails where the user may not create files beside the store, and leaves
// those files behind where the user may. So such a store is read as immutable: straight from
// the file, without locks or side files. A writer that starts later is then not seen: its
// commits stay in its -wal file, and the file itself changes only at a checkpoint (when the
// writer closes, or past 1000 pages of writes), which a reader open across it may not see
// whole. Readers here (a report, a lookup) are brief next to registrations, which are rare.
std::string ReaderUri(const std::string& file) {
  std::string uri = "file:" + PercentEncoded(file) + "?mode=ro";
  if (access((file + "-wal").c_str(), F_OK) != 0) uri += "&immutable=1";
  return uri;
}

std::string DataHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

}  // namespace

std::string Registry::DefaultLocation() {
  if (const char* file = std::getenv("QUOR_REGISTRY"); file && *file) return file;
  return DataHome() + "/quor/registry.sqlite";
}

HResult Registry::Open(const std::string& file, std::unique_ptr<Registry>* out, Access access) {
  out->reset();
  const bool readOnly = access == Access::ReadOnly;
  sqlite3* db = nullptr;
  const int flags = readOnly ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI
                             : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const std::string name = readOnly ? ReaderUri(file) : file;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return kFail;
  }
  std::unique_ptr<Registry> registry(new Registry(db));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // A reader takes the store as it finds it: switching to WAL or adding tables would be a
  // write.
  if (readOnly) {
    if (!registry->IsStore()) return kFail;
  } else if (!registry->Exec("PRAGMA journal_mode=WAL") || !registry->Exec(kSchema)) {
    // journal_mode answers with a row, so it goes through exec like the rest.
    return kFail;
  }
  *out = std::move(registry);
  return kOk;
}

HResult Registry::OpenDefault(std::unique_ptr<Registry>* out, Access access) {
  std::string file = DefaultLocation();
  const bool chosen = std::getenv("QUOR_REGISTRY") && *std::getenv("QUOR_REGISTRY");
  if (!chosen && access == Access::ReadWrite) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  }
  return Open(file, out, access);
}

Registry::Access Registry::AccessFor(const std::string& file) {
  // A missing file is made by the read-write open (and its directory, for the default
  // location); a reader could not open it at all.
  if (access(file.c_str(), F_OK) != 0) return Access::ReadWrite;
  // Every write goes through a journal or WAL file beside the store: a writable file in a
  // directory the user may not write is still one the user cannot change.
  std::string directory = std::filesystem::path(file).parent_path().string();
  if (directory.empty()) directory = ".";
  const bool writable = access(file.c_str(), W_OK) == 0 && access(directory.c_str(), W_OK) == 0;
  return writable ? Access::ReadWrite : Access::ReadOnly;
}

bool Registry::IsStore() {
  Statement tables(db_,
                   "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                   "name IN ('keys', 'vals')");
  return tables.Step() == SQLITE_ROW && tables.Int(0) == 2;
}

Registry::~Registry() {
  sqlite3_close(db_);
}

bool Registry::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<int64_t> Registry::FindKey(Hive hive, std::string_view key) {
  int64_t id = HiveKey(hive);
  for (std::string_view part : SplitKeyPath(key)) {
    Statement find(db_, "SELECT id FROM keys WHERE parent = ? AND name = ?");
    if (find.Bind(1, id).Bind(2, part).Step() != SQLITE_ROW) return std::nullopt;
    id = find.Int(0);
  }
  return id;
}

std::optional<int64_t> Registry::FindOrCreateKey(Hive hive, std::string_view key) {
  int64_t id = HiveKey(hive);
  for (std::string_view part : SplitKeyPath(key)) {
    Statement insert(db_, "INSERT OR IGNORE INTO keys(parent, name) VALUES(?, ?)");
    if (insert.Bind(1, id).Bind(2, part).Step() != SQLITE_DONE) return std::nullopt;
    Statement find(db_, "SELECT id FROM keys WHERE parent = ? AND name = ?");
    if (find.Bind(1, id).Bind(2, part).Step() != SQLITE_ROW) return std::nullopt;
    id = find.Int(0);
  }
  return id;
}

bool Registry::KeyExists(Hive hive, std::string_view key) {
  return FindKey(hive, key).has_value();
}

HResult Registry::CreateKey(Hive hive, std::string_view key) {
  Transaction transaction(db_);
  if (!transaction.began() || !FindOrCreateKey(hive, key)) return kFail;
  return transaction.Commit();
}

HResult Registry::DeleteTree(Hive hive, std::string_view key) {
  if (SplitKeyPath(key).empty()) return kInvalidArgument;
  Transaction transaction(db_);
  if (!transaction.began()) return kFail;
  std::optional<int64_t> id = FindKey(hive, key);
  if (!id) return kOk;
  constexpr const char* kBelow =
      "WITH RECURSIVE tree(id) AS (SELECT ? UNION ALL "
      "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) ";
  Statement values(db_, (std::string(kBelow) + "DELETE FROM vals WHERE key IN tree").c_str());
  if (values.Bind(1, *id).Step() != SQLITE_DONE) return kFail;
  Statement keys(db_, (std::string(kBelow) + "DELETE FROM keys WHERE id IN tree").c_str());
  if (keys.Bind(1, *id).Step() != SQLITE_DONE) return kFail;
  return transaction.Commit();
}

std::optional<std::string> Registry::ReadString(Hive hive, std::string_view key,
                                                std::string_view name) {
  std::optional<int64_t> id = FindKey(hive, key);
  if (!id) return std::nullopt;
  Statement read(db_, "SELECT data FROM vals WHERE key = ? AND name = ?");
  if (read.Bind(1, *id).Bind(2, name).Step() != SQLITE_ROW) return std::nullopt;
  return read.Text(0);
}

HResult Registry::WriteString(Hive hive, std::string_view key, std::string_view name,
                              std::string_view value) {
  Transaction transaction(db_);
  if (!transaction.began()) return kFail;
  std::optional<int64_t> id = FindOrCreateKey(hive, key);
  if (!id) return kFail;
  // An update keeps the spelling (and the place in the order) of the name first written.
  Statement update(db_, "UPDATE vals SET data = ? WHERE key = ? AND name = ?");
  if (update.Bind(1, value).Bind(2, *id).Bind(3, name).Step() != SQLITE_DONE) return kFail;
  if (sqlite3_changes(db_) == 0) {
    Statement insert(db_, "INSERT INTO vals(key, name, data) VALUES(?, ?, ?)");
    if (insert.Bind(1, *id).Bind(2, name).Bind(3, value).Step() != SQLITE_DONE) return kFail;
  }
  return transaction.Commit();
}

HResult Registry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  Transaction transaction(db_);
  if (!transaction.began()) return kFail;
  std::optional<int64_t> id = FindKey(hive, key);
  if (!id) return kOk;
  Statement erase(db_, "DELETE FROM vals WHERE key = ? AND name = ?");
  if (erase.Bind(1, *id).Bind(2, name).Step() != SQLITE_DONE) return kFail;
  return transaction.Commit();
}

std::vector<std::string> Registry::SubKeys(Hive hive, std::string_view key) {
  std::vector<std::string> names;
  std::optional<int64_t> id = FindKey(hive, key);
  if (!id) return names;
  Statement list(db_, "SELECT name FROM keys WHERE parent = ? ORDER BY id");
  list.Bind(1, *id);
  while (list.Step() == SQLITE_ROW) names.push_back(list.Text(0));
  return names;
}

std::vector<std::string> Registry::ValueNames(Hive hive, std::string_view key) {
  std::vector<std::string> names;
  std::optional<int64_t> id = FindKey(hive, key);
  if (!id) return names;
  Statement list(db_, "SELECT name FROM vals WHERE key = ? ORDER BY rowid");
  list.Bind(1, *id);
  while (list.Step() == SQLITE_ROW) names.push_back(list.Text(0));
  return names;
}

}  // namespace quor
