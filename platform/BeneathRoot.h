// Every file-system action of an FTP session, confined to the tree below one directory.
//
// Why not a string check: testing a path ("its canonical form starts with the root") and
// then handing the same string to open() resolves it twice. Between the two a local user
// can swap a directory for a symbolic link that leads out (renameat2 RENAME_EXCHANGE does
// it atomically, millions of times a second), and even without a race the final component
// of a checked directory may itself be a link out. Containment therefore has to be a
// property of the resolution that yields the descriptor we then use.
//
// How: the root is held open as a descriptor (O_PATH | O_DIRECTORY) and every path is
// resolved relative to it by openat2 with RESOLVE_BENEATH, which makes the kernel refuse
// (EXDEV) any step that would leave the root, whether by "..", an absolute path or a
// symbolic link, and RESOLVE_NO_MAGICLINKS, which refuses /proc-style links that jump to
// descriptors of other processes. Changes (mkdir, rmdir, unlink, rename) act by name on a
// parent directory descriptor obtained the same way, so the final name is never followed
// out either. Where the kernel lacks openat2 (ENOSYS), a walk does the same one component
// at a time with O_NOFOLLOW and fstat, reading each link itself and following it only
// while it stays inside. RESOLVE_BENEATH also refuses every absolute link; the walk,
// which maps an absolute target that lies below the root's own path onto the root, is
// tried after such a refusal so that absolute links inside the tree keep working.
//
// Paths given here are relative to the root, '/'-separated; a leading '/' is ignored, an
// empty path names the root. A path holding a zero byte names nothing. Every failure
// leaves errno set; a path that leads out fails like a missing one (ENOENT or EXDEV).
//
// Lifetime and threading: immutable after construction; the descriptor closes with the
// last reference (the server hands shared references to its sessions and streams), so
// calls from any thread are safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ExclusiveOpen.h"
#include "platform/PlatformExport.h"

namespace quor {

class QUOR_PLATFORM_API BeneathRoot {
 public:
  // The directory at path opened as a root; null (errno set) when it is not a directory
  // that can be opened.
  static std::shared_ptr<const BeneathRoot> Open(const std::string& path);
  // As Open, resolving every path by the component walk only (kernels without openat2,
  // and tests of the walk).
  static std::shared_ptr<const BeneathRoot> OpenWalking(const std::string& path);

  BeneathRoot(FileHandle root, bool kernelResolve);
  BeneathRoot(const BeneathRoot&) = delete;
  BeneathRoot& operator=(const BeneathRoot&) = delete;

  int fd() const { return root_.fd(); }

  // open(2) of relative beneath the root with flags (O_CLOEXEC and O_NOCTTY added) and
  // mode for O_CREAT. Symbolic links are followed while they stay inside; a final link
  // that leads out (or dangles out) fails, also with O_CREAT.
  FileHandle OpenFile(std::string_view relative, int flags, mode_t mode = 0) const;
  // The status of what relative names, links inside followed.
  bool Stat(std::string_view relative, struct stat* out) const;
  // An existing directory beneath the root that this process may enter (search).
  bool IsDirectory(std::string_view relative) const;

  // The parent directory of relative's last component (O_PATH), and that component's
  // name. None when relative names the root itself or its parent cannot be resolved.
  struct Parent {
    FileHandle directory;
    std::string name;
  };
  std::optional<Parent> OpenParent(std::string_view relative) const;

  // The changes, each on the last component by name in its parent directory: a final
  // link is removed, renamed or refused as the link itself, never followed.
  bool MakeDirectory(std::string_view relative, mode_t mode) const;
  bool RemoveDirectory(std::string_view relative) const;
  bool Unlink(std::string_view relative) const;
  // Never replaces an existing destination.
  bool RenameNoReplace(std::string_view from, std::string_view to) const;
  // Replaces an existing destination in one step, as rename(2) does.
  bool Rename(std::string_view from, std::string_view to) const;

  // True when fd is the root directory itself.
  bool IsRoot(int fd) const;
  // Where the directory open at fd lies below the root now: "" for the root, "pub/docs"
  // below it; none when it lies elsewhere (moved out, deleted) or cannot be told.
  std::optional<std::string> PathBelow(int fd) const;

 private:
  FileHandle Resolve(std::string_view relative, int flags, mode_t mode) const;
  FileHandle Walk(std::string_view relative, int flags, mode_t mode) const;

  FileHandle root_;
  bool kernelResolve_;
};

}  // namespace quor
