// What SupportProbe does, without its window: the three stored entries, the report's parts
// and the report file. The window (MainWindow.h) and the headless --report mode both drive
// this one class, so they write the same report.
//
// It reads the registry store it is given (which may be null: no store, no stored entries)
// and the files the registry and the settings name. Use it on one thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/Registry.h"
#include "supportprobe/FileVersionInfo.h"
#include "supportprobe/ProbeSettings.h"
#include "supportprobe/ReportText.h"

namespace quor::probe {

inline constexpr char kProgramKey[] = "SOFTWARE\\Quor\\Support\\SupportProbe";
inline constexpr char kProvidersKey[] = "SYSTEM\\CurrentControlSet\\Control\\SecurityProviders";
inline constexpr char kReportFileName[] = "SupportProbe.log";

class SupportReport {
 public:
  SupportReport(ProbeSettings settings, Registry* registry)
      : settings_(std::move(settings)), registry_(registry) {}

  const ProbeSettings& Settings() const { return settings_; }

  // The stored entries (a missing value reads as empty); nothing when the program's key
  // cannot be opened or created. Line breaks come back as LF.
  std::optional<Entries> GetRegValues();
  // Stores the entries (descriptions with CR LF line breaks, as a memo holds them). Empty
  // on success or when the key cannot be opened (nothing is stored then); otherwise the
  // message of the write that failed.
  std::string SetRegValues(const Entries& entries);

  std::string GetPlatformValues() const;
  std::string GetFileVersions();
  std::string GetFileVersion(const std::string& path);
  std::string GetQuorDLLPath(const Component& component);
  std::string GetSecurityProviders();

  // The click: stores the entries, writes the report into the current directory. Empty on
  // success, with *reportPath set; otherwise the message to show the user.
  std::string CreateReport(const Entries& entries, std::string* reportPath);
  // Starts the report viewer with the path as its one argument (no shell). The child's
  // process id, or -1 when it could not be started; its outcome is not checked.
  pid_t OpenReport(const std::string& reportPath) const;

 private:
  // The system library's path in the system directory; a name that differs only in case
  // is found too, as the Windows file system a Wine prefix stands for would find it.
  std::string SystemLibraryPath(const std::string& name) const;

  ProbeSettings settings_;
  Registry* registry_;
  TFileVersionInfo fv1_;
};

// Writes text to path, created or emptied; a symbolic link at path is not followed (the
// write fails). Empty on success, else "<path>: <system error>".
std::string WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace quor::probe
