// The registry: a tree of keys holding named string values, kept in one SQLite file.
//
// Two hives exist, HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE. A key path is its key names
// joined by '\' (a leading '\' and empty names are ignored; the empty path is the hive
// itself, which always exists). Key names and value names compare without regard to ASCII
// case, as on the platform the components were designed for; the stored spelling is the
// first one written. The value name "" is a key's default value.
//
// The file is opened in WAL mode with a busy timeout, so several processes (a registration
// tool and the support program, say) may use it at once; every write below is one
// transaction, all or nothing. A Registry
// object is one SQLite connection: use it on one thread only. Its location is QUOR_REGISTRY, by
// default the user's data directory.
//
// A store opened for reading only (Access::ReadOnly) is never created, converted or given
// tables, and its writes fail: a system-wide store that the user may read but not write
// stays readable, and a reader leaves no -wal or -shm file of its own beside it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HResult.h"
#include "platform/RegistryExport.h"

struct sqlite3;

namespace quor {

enum class Hive { ClassesRoot = 0, LocalMachine = 1 };

class QUOR_REGISTRY_API Registry {
 public:
  enum class Access { ReadWrite, ReadOnly };

  // $QUOR_REGISTRY, else $XDG_DATA_HOME/quor/registry.sqlite, else
  // $HOME/.local/share/quor/registry.sqlite.
  static std::string DefaultLocation();
  // Opens (creating file and tables when missing) the store at file. The directory of a
  // default location is created; any other must exist. Fails with kFail when the file
  // cannot be opened or is not a registry store.
  // ReadOnly opens an existing store as it is and creates nothing, not even the directory.
  static HResult Open(const std::string& file, std::unique_ptr<Registry>* out,
                      Access access = Access::ReadWrite);
  static HResult OpenDefault(std::unique_ptr<Registry>* out, Access access = Access::ReadWrite);
  // What a program that both reads and stores may ask for: ReadWrite when this process may
  // write the file and its directory (or create it, when it is missing), ReadOnly when not.
  static Access AccessFor(const std::string& file);

  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  bool KeyExists(Hive hive, std::string_view key);
  // Creates the key and every missing key above it; success when it exists already.
  HResult CreateKey(Hive hive, std::string_view key);
  // Removes the key, every key below it and all their values; success when it is missing.
  // The hive itself cannot be removed (kInvalidArgument).
  HResult DeleteTree(Hive hive, std::string_view key);

  // The value's text; nullopt when the key or the value does not exist (or on a failure).
  std::optional<std::string> ReadString(Hive hive, std::string_view key, std::string_view name);
  // Creates the key when missing and sets the value (replacing any value of that name).
  HResult WriteString(Hive hive, std::string_view key, std::string_view name,
                      std::string_view value);
  // Success when the value did not exist.
  HResult DeleteValue(Hive hive, std::string_view key, std::string_view name);

  // Names of the key's direct subkeys / of its values ("" for the default value), in the
  // order they were created. Empty when the key does not exist.
  std::vector<std::string> SubKeys(Hive hive, std::string_view key);
  std::vector<std::string> ValueNames(Hive hive, std::string_view key);

 private:
  explicit Registry(sqlite3* db) : db_(db) {}
  // The key's row id (0 is the hive), nullopt when a part of the path is missing.
  std::optional<int64_t> FindKey(Hive hive, std::string_view key);
  std::optional<int64_t> FindOrCreateKey(Hive hive, std::string_view key);
  bool Exec(const char* sql);
  // Both tables are there: the file is a store and not some other database.
  bool IsStore();

  sqlite3* db_;
};

}  // namespace quor
