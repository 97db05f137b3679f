// The daily activity log in the W3C extended log file format: one entry per reply of a
// recognised command, in "<LogDirectory>QUORddmmyyyy.log" by local date.
//
// The file is opened, appended to and closed for every line, so the day changes over by
// itself and nothing is held open between lines. Each line goes out in one write, and a
// short one is cut back off: the file holds whole lines only. The file's name is never
// followed as a link. A line that cannot be written is dropped (logging never affects the
// command); the first such loss is said once on standard error, and so is the first line
// written after it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace quor {
class SecureTcp;
}

namespace quor::ftp {

struct SessionRecord;

// Writes "time c-ip s-ip s-port [n]COMMAND argument status" for the reply just sent.
void WriteActivityLine(SecureTcp& connection, SessionRecord& record, int32_t status,
                       std::string_view commandName);

// The file name for a local date: "QUOR%02d%02d%4d.log" (day, month, year).
std::string ActivityLogFileName(const std::tm& local);

// Replaces the wall clock of the log (tests of the day change-over); nullptr restores it.
void SetActivityLogClock(std::function<time_t()> clock);

}  // namespace quor::ftp
