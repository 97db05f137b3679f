// The --file-version listing: every property of TFileVersionInfo in its table's order, one
// "Name: value" line each (LF line ends, for a terminal), the icon as "DefaultIcon: WxH"
// or "DefaultIcon: none".
#pragma once

#include <string>

#include "supportprobe/FileVersionInfo.h"

namespace quor::probe {

std::string VersionListing(const TFileVersionInfo& info);

}  // namespace quor::probe
