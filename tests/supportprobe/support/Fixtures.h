// The PE fixtures of the SupportProbe tests, built once per test program with the MinGW
// resource compiler and linker (fixtures/build_pe_fixtures.py) into a temporary directory.
#pragma once

#include <string>

namespace quor::probe::test {

// The directory holding versioned.dll, codepage.dll, noversion.dll, wide.dll, icon32.dll;
// fails the calling test when they cannot be built.
const std::string& PeFixtureDirectory();

}  // namespace quor::probe::test
