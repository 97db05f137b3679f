// One logged-in control session that lives as long as the fuzzing process, for targets
// that probe one command per input through the dispatcher (REST, TYPE).
//
// Threading: the fuzzing thread only.
#pragma once

#include <string>
#include <string_view>

namespace quor::fuzz {

// The session, made on first use with the given REST permission. Dispatches "VERB arg\r\n"
// (arg cut at its first LF, so the input stays one command) and returns the reply bytes.
std::string DispatchCommand(std::string_view verb, std::string_view argument);

// The record's transfer type after the last command.
char CurrentTransferType();

}  // namespace quor::fuzz
