// Where quorpop keeps what belongs to no destination (account locks, the state of a
// delivery program's messages), and paths as users write them in a configuration file.
#pragma once

#include <string>

namespace quorpop {

// $XDG_STATE_HOME/quorpop, else ~/.local/state/quorpop; created (mode 0700) on first use.
// Empty when it cannot be made.
std::string StateDirectory();
// "~/x" with the home directory; anything else unchanged.
std::string ExpandHome(const std::string& path);
// The text with every byte outside [A-Za-z0-9@._:+-] as '_': one file name, no path.
std::string SafeFileName(const std::string& text);

}  // namespace quorpop
