// The sender of a fetched message, as mbox "From " lines and delivery programs (%F) want
// it: the Return-Path address, else the From address, else "MAILER-DAEMON" (what mail
// readers show for a message without one). Taken from the header section only, one line
// per field. Pure function.
#pragma once

#include <string>
#include <string_view>

namespace quorpop {

std::string EnvelopeSender(std::string_view message);

}  // namespace quorpop
