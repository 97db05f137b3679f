// The DISPIDs of the server's host events (_ISecureFtpServerEvents). The engine raises them
// through EngineHost::RaiseEvent; the server control's sink decodes them
// (SecureFtpServerEvents.h).
#pragma once

#include "platform/Dispatch.h"

namespace quor {

enum SecureFtpServerEvent : DispId {
  evCommand = 1,
  evChangeDirectoryUp = 2,
  evChangeWorkingDirectory = 3,
  evDelete = 4,
  evHelp = 5,
  evList = 6,
  evLogin = 7,
  evLogout = 8,
  evMakeDirectory = 9,
  evNameList = 10,
  evRemoveDirectory = 11,
  evRename = 12,
  evRetrieve = 13,
  evSessionInit = 14,
  evSessionEnd = 15,
  evSite = 16,
  evStatus = 17,
  evStore = 18,
  evStructureMount = 19,
  evAppend = 20,
  evError = 21,
  evAuthenticate = 22,
};

}  // namespace quor
