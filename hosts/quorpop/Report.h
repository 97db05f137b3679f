// quorpop's words on standard error: one line per failure or notice, "quorpop: ...".
#pragma once

#include <string>

#include "hosts/quorpop/PopSession.h"

namespace quorpop {

// Prints the failure's line; returns its exit status.
int Fail(const Failure& failure);
void Notice(const std::string& text);

}  // namespace quorpop
