// The settings of SupportProbe that the original platform fixed and this one leaves open,
// read once at start from the environment:
//
//   QUOR_SYSTEM_DIR      where the system libraries are looked for; by default the Wine
//                        prefix's drive_c/windows/system32 when WINEPREFIX is set, else the
//                        platform's library directory
//   QUOR_COMPONENTS_FILE the component list; by default SupportProbe.components beside the
//                        program
//   QUOR_SUPPORT_EMAIL   the address the window asks the customer to send the report to
//   QUOR_REPORT_VIEWER   the program that opens the report (one program, no arguments);
//                        by default xdg-open
//   QUOR_REGISTRY        the registry store (platform/Registry.h)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::probe {

struct Component {
  std::string classId;       // registry form, with braces
  bool localServer = false;  // served by a program of its own (LocalServer32)
};

struct ProbeSettings {
  std::string systemDirectory;
  std::vector<Component> components;
  std::string supportEmail;
  std::string reportViewer;

  static ProbeSettings FromEnvironment();
};

// The component list file: one class id per line, optionally followed by the word "local"
// for an out-of-process server, then an optional "#" comment; blank lines and lines starting with '#' are skipped, as
// are lines that are no class id in braces.
std::vector<Component> ParseComponentList(std::string_view text);

// The system libraries looked for in the system directory, in the report's order.
const std::vector<std::string>& SystemLibraries();

}  // namespace quor::probe
