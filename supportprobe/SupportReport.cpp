/*
 * Collects the data for the support report and writes it to a log file in the current directory.
 * CreateReport drives the rest: it stores the entries, tries out the file, gathers platform,
 * versions and providers, and then writes the full text. Steps that can stop the report return a
 * message, with an empty string for success. The version lookups share fv1_, which is loaded anew
 * for each existing file, so its numbers must be read before the next lookup. OpenReport is a
 * separate step that takes the path CreateReport hands back.
 */
#include "supportprobe/SupportReport.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/Text.h"

// POSIX leaves this declaration to the program; OpenReport passes it on so the viewer gets the
// same environment.
extern char** environ;

namespace quor::probe {
namespace {

// Undoes WithCrLf for stored text: "a\r\nb" becomes "a\nb". A CR without an LF after it is kept.
std::string WithLf(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// A name that exists and is not a directory, as the original platform's FileExists.
bool FileExists(const std::string& path) {
  // stat follows symbolic links, so a link to a library counts as existing and a dangling link
  // does not.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string CurrentDirectory() {
  // With a null buffer and size 0, glibc's getcwd allocates the result with malloc, so it has to
  // be released with free.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  return cwd ? std::string(cwd.get()) : std::string();
}

}  // namespace

std::optional<Entries> SupportReport::GetRegValues() {
  if (!registry_ || Failed(registry_->CreateKey(Hive::LocalMachine, kProgramKey))) {
    return std::nullopt;
  }
  auto read = [&](const char* name) {
    return WithLf(registry_->ReadString(Hive::LocalMachine, kProgramKey, name).value_or(""));
  };
  return Entries{read("Name"), read("Address"), read("Description")};
}

std::string SupportReport::SetRegValues(const Entries& entries) {
  // Having no store counts as success here, so CreateReport still writes a report when nothing can
  // be kept.
  if (!registry_ || Failed(registry_->CreateKey(Hive::LocalMachine, kProgramKey))) return "";
  const struct {
    const char* name;
    std::string text;
  } values[] = {{"Name", entries.name},
                {"Address", entries.address},
                {"Description", WithCrLf(entries.description)}};
  // The writes stop at the first failure, and values written before it stay stored.
  for (const auto& value : values) {
    if (Failed(registry_->WriteString(Hive::LocalMachine, kProgramKey, value.name, value.text))) {
      return std::string("Failed to set data for '") + value.name + "'";
    }
  }
  return "";
}

std::string SupportReport::GetPlatformValues() const {
  struct utsname system;
  // If uname fails, the empty strings still give a complete platform text, with version 0.0.0.
  if (uname(&system) != 0) return PlatformText("", "");
  return PlatformText(system.release, system.version);
}

std::string SupportReport::GetFileVersion(const std::string& path) {
  // An empty path means no server is registered for the component; it adds no line to the table,
  // whereas a registered path with no file behind it gets a "Not Found" line.
  if (path.empty()) return "";
  if (!FileExists(path)) return VersionLine("Not Found", path);
  fv1_.SetFilename(path);
  return VersionLine(VersionNumber(fv1_.FileMajorVer(), fv1_.FileMinorVer(), fv1_.FileReleaseVer(),
                                   fv1_.FileBuildVer()),
                     fv1_.Filename());
}

std::string SupportReport::GetQuorDLLPath(const Component& component) {
  if (!registry_) return "";
  const std::string key = "CLSID\\" + component.classId +
                          (component.localServer ? "\\LocalServer32" : "\\InprocServer32");
  // The empty value name asks for the key's default value, which is where COM registration puts
  // the server's path.
  return registry_->ReadString(Hive::ClassesRoot, key, "").value_or("");
}

std::string SupportReport::SystemLibraryPath(const std::string& name) const {
  const std::string& dir = settings_.systemDirectory;
  const std::string prefix = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
  // The exact spelling is tried first, so the directory is scanned only when that misses.
  if (FileExists(prefix + name)) return prefix + name;
  // Starting from the requested spelling gives the "Not Found" line a path to show when the scan
  // finds nothing. If several names differ only in case, the first one readdir returns is taken.
  std::string found = prefix + name;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      if (EqualsNoCase(entry->d_name, name)) {
        found = prefix + entry->d_name;
        break;
      }
    }
    closedir(listing);
  }
  return found;
}

std::string SupportReport::GetFileVersions() {
  std::string table = VersionTableHeading();
  for (const Component& component : settings_.components) {
    table += GetFileVersion(GetQuorDLLPath(component));
  }
  for (const std::string& name : SystemLibraries()) {
    table += GetFileVersion(SystemLibraryPath(name));
  }
  return table;
}

std::string SupportReport::GetSecurityProviders() {
  if (!registry_) return "";
  return registry_->ReadString(Hive::LocalMachine, kProvidersKey, "SecurityProviders").value_or("");
}

std::string WriteWholeFile(const std::string& path, const std::string& text) {
  // A link planted under the report's name (in a shared directory, say) would otherwise
  // have the report, with the customer's entries, overwrite whatever file it names.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return path + ": " + std::strerror(errno);
  size_t done = 0;
  // write may accept only part of the text, so the loop goes on from the bytes already done. Empty
  // text skips the loop and leaves the file just created or emptied.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is saved before close can change errno. A return of 0 sets no errno, so EIO
      // stands in for it.
      const int error = n < 0 ? errno : EIO;
      close(fd);
      return path + ": " + std::strerror(error);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems, network ones among them, report a failed write only at close, so its result
  // decides success too.
  if (close(fd) != 0) return path + ": " + std::strerror(errno);
  return "";
}

std::string SupportReport::CreateReport(const Entries& entries, std::string* reportPath) {
  // Storing comes first: if a write to the registry fails, the report file is not touched.
  if (std::string failure = SetRegValues(entries); !failure.empty()) return failure;
  std::string dir = CurrentDirectory();
  if (dir.empty()) return std::string("Current directory: ") + std::strerror(errno);
  const std::string path = dir + (dir.back() == '/' ? "" : "/") + kReportFileName;
  // The file is created before the report is gathered, as the click always did: a
  // directory that cannot take it fails at once.
  if (std::string failure = WriteWholeFile(path, ""); !failure.empty()) return failure;
  const std::string platform = GetPlatformValues();
  const std::string versions = GetFileVersions();
  const std::string providers = GetSecurityProviders();
  // This call empties the file again and writes the full text. If it fails, a partial file may
  // remain, and *reportPath is left as it was.
  if (std::string failure =
          WriteWholeFile(path, ReportText(entries, platform, versions, providers));
      !failure.empty()) {
    return failure;
  }
  *reportPath = path;
  return "";
}

pid_t SupportReport::OpenReport(const std::string& reportPath) const {
  // The path is one argument of its own and absolute (it never starts with '-'): blanks or
  // quotes in a directory name cannot turn into more arguments, and no shell ever sees it.
  std::string program = settings_.reportViewer;
  // argv takes pointers to writable characters, hence the local copies.
  std::string argument = reportPath;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp searches PATH for a program name without a slash. It returns 0 or an error
  // number, not -1, and does not wait for the viewer to finish.
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

}  // namespace quor::probe
