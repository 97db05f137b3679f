// quorpop's words on standard error: one line per failure or notice, "quorpop: ...".
#pragma once

#include <string>

#include "hosts/quorpop/PopSession.h"

namespace quorpop {

// Put before every line from now on ("account ann: "), until set again.
void SetReportContext(std::string context);
// Prints the failure's line; returns its exit status.
int Fail(const Failure& failure);
void Notice(const std::string& text);

}  // namespace quorpop
