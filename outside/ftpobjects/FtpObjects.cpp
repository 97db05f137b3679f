#include "outside/ftpobjects/FtpObjects.h"

#include "platform/ClassTable.h"

namespace quor {
namespace {

struct FtpClass {
  const char* progId;
  const char* classId;
  Ref<DispatchObject> (*create)();
};

template <class T>
Ref<DispatchObject> Create() {
  return MakeRef<T>();
}

// Class ids are part of a host's registration and must never change once shipped. The
// user's is the one the server's type library already names.
constexpr FtpClass kFtpClasses[] = {
    {kFtpSessionsProgId, "{6F3B2C10-4E1A-4C7B-9A52-3D8E61F0A201}", &Create<FtpSessions>},
    {kFtpSessionProgId, "{6F3B2C11-4E1A-4C7B-9A52-3D8E61F0A201}", &Create<FtpSession>},
    {kFtpRequestProgId, "{6F3B2C12-4E1A-4C7B-9A52-3D8E61F0A201}", &Create<FtpRequest>},
    {kFtpResponseProgId, "{6F3B2C13-4E1A-4C7B-9A52-3D8E61F0A201}", &Create<FtpResponse>},
    {kFtpUserProgId, "{73C76083-3058-4509-9B1E-77B96F782828}", &Create<FtpUser>},
    {kFtpVariableProgId, "{6F3B2C15-4E1A-4C7B-9A52-3D8E61F0A201}", &Create<FtpVariable>},
};

}  // namespace

void RegisterFtpObjectClasses() {
  for (const FtpClass& c : kFtpClasses) {
    ClassTable::Register({c.progId, std::string(c.progId) + ".1", c.classId, c.create});
  }
  // The server hands hosts streams and string collections alongside these objects.
  RegisterUtilityClasses();
}

}  // namespace quor
