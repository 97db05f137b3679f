// SupportProbe: the support-report window, and its modes for scripts and machines without
// a display.
//
//   SupportProbe                       the window (needs a display)
//   SupportProbe --report [--name TEXT] [--address TEXT] [--description TEXT] [--no-open]
//                                      writes SupportProbe.log into the current directory
//   SupportProbe --file-version FILE   prints what the version reader finds in FILE
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_utf8.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>

#include "supportprobe/MainWindow.h"
#include "supportprobe/SupportReport.h"
#include "supportprobe/VersionListing.h"

namespace {

using namespace quor;
using namespace quor::probe;

struct Options {
  std::string fileVersion;
  bool report = false;
  std::optional<std::string> name, address, description;
  bool noOpen = false;
};

// A store the user may only read (a system-wide one) still gives the report its component
// lines; the entries are then neither restored nor kept.
std::unique_ptr<Registry> OpenRegistry() {
  std::unique_ptr<Registry> registry;
  const Registry::Access access = Registry::AccessFor(Registry::DefaultLocation());
  if (Failed(Registry::OpenDefault(&registry, access))) {
    std::cerr << "SupportProbe: cannot open the registry store " << Registry::DefaultLocation()
              << "; stored entries are neither read nor kept.\n";
  }
  return registry;
}

// The window's limits hold for scripts too, so both store and report the same entries.
bool WithinLimit(const std::optional<std::string>& text, int limit, const char* option) {
  if (!text || fl_utf_nb_char(reinterpret_cast<const unsigned char*>(text->data()),
                              static_cast<int>(text->size())) <= limit) {
    return true;
  }
  std::cerr << "SupportProbe: " << option << " takes at most " << limit << " characters.\n";
  return false;
}

int RunReport(const Options& options) {
  if (!WithinLimit(options.name, TfrmMain::kNameLimit, "--name") ||
      !WithinLimit(options.address, TfrmMain::kAddressLimit, "--address") ||
      !WithinLimit(options.description, TfrmMain::kDescriptionLimit, "--description")) {
    return 2;
  }
  std::unique_ptr<Registry> registry = OpenRegistry();
  SupportReport report(ProbeSettings::FromEnvironment(), registry.get());
  Entries entries = report.GetRegValues().value_or(Entries{});
  if (options.name) entries.name = *options.name;
  if (options.address) entries.address = *options.address;
  if (options.description) entries.description = *options.description;
  std::string path;
  if (std::string failure = report.CreateReport(entries, &path); !failure.empty()) {
    std::cerr << "SupportProbe: " << failure << "\n";
    return 1;
  }
  std::cout << path << "\n";
  if (!options.noOpen) report.OpenReport(path);
  return 0;
}

int RunFileVersion(const std::string& file) {
  TFileVersionInfo info;
  info.SetFilename(file);
  std::cout << VersionListing(info);
  return 0;
}

int RunWindow() {
  if (!TfrmMain::OpenDisplay()) {
    std::cerr << "SupportProbe needs a display (DISPLAY) for its window; without one, use "
                 "--report.\n";
    return 2;
  }
  std::unique_ptr<Registry> registry = OpenRegistry();
  SupportReport report(ProbeSettings::FromEnvironment(), registry.get());
  TfrmMain frmMain(report);
  frmMain.Show();
  return Fl::run();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("SupportProbe: writes a support report on the installed Quor components.",
               "SupportProbe");
  Options options;
  app.add_option("--file-version", options.fileVersion,
                 "print the version information of FILE and exit")
      ->option_text("FILE");
  auto* report = app.add_flag("--report", options.report,
                              "write SupportProbe.log into the current directory, no window");
  app.add_option("--name", options.name, "customer name (default: the stored one)")->needs(report);
  app.add_option("--address", options.address, "e-mail address (default: the stored one)")
      ->needs(report);
  app.add_option("--description", options.description,
                 "problem description (default: the stored one)")
      ->needs(report);
  app.add_flag("--no-open", options.noOpen, "do not open the report in the viewer")->needs(report);
  CLI11_PARSE(app, argc, argv);

  if (!options.fileVersion.empty()) return RunFileVersion(options.fileVersion);
  if (options.report) return RunReport(options);
  return RunWindow();
}
