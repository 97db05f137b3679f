// A host that knows the components only by ProgID, as a scripting host does: it links the
// platform alone and creates both controls through the class table, which finds them in the
// registry store and loads their libraries with dlopen. Both run on this thread's one loop.
//
//   registry_host ROOT
// prints "FTP <port>" once the server listens on 127.0.0.1, then reads commands on stdin:
//   POP <port> <user> <password>  fetches message 1 over plain POP3, prints "POP <count> <bytes>"
//   END <library>...              releases everything, prints "UNLOAD <library>=<status>..."
//                                 (each library's DllCanUnloadNow), and exits
// Every failure prints "FAIL <what> <status>" and exits 1. The loop runs at most 120 s.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/ClassTable.h"
#include "platform/MessageLoop.h"

namespace {

using namespace quor;

int Fail(const std::string& what, HResult hr) {
  std::printf("FAIL %s 0x%08X\n", what.c_str(), hr);
  std::fflush(stdout);
  return 1;
}

bool Check(HResult hr, const std::string& what) {
  if (Succeeded(hr)) return true;
  Fail(what, hr);
  return false;
}

bool FetchFirstMessage(int port, const std::string& user, const std::string& password) {
  Ref<DispatchObject> pop;
  if (!Check(ClassTable::CreateByProgId("Quor.SecurePop", &pop), "create Quor.SecurePop"))
    return false;
  // A byte array in Msg asks for the content in the caller's variable.
  Variant count, message{ByteArray{}};
  bool ok = Check(pop->PutByName("Timeout", 20000), "Timeout") &&
            Check(pop->PutByName("Protocol", 5), "Protocol") &&  // secureNone
            Check(pop->CallByName("Login", {"127.0.0.1", user, password, port}), "Login") &&
            Check(pop->GetByName("Count", &count), "Count") &&
            Check(pop->CallByName("Get", {0, "1", Variant::ByRef(&message)}), "Get") &&
            Check(pop->CallByName("Logout"), "Logout");
  if (!ok) return false;
  std::printf("POP %d %zu\n", count.ToInt32().value_or(-1),
              message.ToBytes().value_or(ByteArray{}).size());
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: registry_host ROOT\n");
    return 2;
  }
  MessageLoop& loop = MessageLoop::Current();
  Ref<DispatchObject> server;
  if (!Check(ClassTable::CreateByProgId("Quor.SecureFtpServer", &server),
             "create Quor.SecureFtpServer"))
    return 1;
  Variant port;
  if (!Check(server->PutByName("Authentication", 0), "Authentication") ||  // plain FTP
      !Check(server->CallByName("Start", {argv[1], 0, "127.0.0.1"}), "Start") ||
      !Check(server->GetByName("LocalPort", &port), "LocalPort")) {
    return 1;
  }
  std::printf("FTP %d\n", port.ToInt32().value_or(0));
  std::fflush(stdout);

  int status = -1;
  std::string pending;
  MessageLoop::WatchId watch = loop.AddWatch(STDIN_FILENO, kInterestRead, [&](uint32_t) {
    char buffer[512];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      status = 1;
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while (status < 0 && (end = pending.find('\n')) != std::string::npos) {
      std::istringstream line(pending.substr(0, end));
      pending.erase(0, end + 1);
      std::string verb;
      line >> verb;
      if (verb == "POP") {
        int popPort = 0;
        std::string user, password;
        line >> popPort >> user >> password;
        if (!FetchFirstMessage(popPort, user, password)) status = 1;
      } else if (verb == "END") {
        server->CallByName("Stop");
        server.Reset();
        // Closed connections finish on the loop; give them a moment to go.
        loop.RunUntil([] { return false; }, 200);
        std::string report = "UNLOAD";
        std::string library;
        while (line >> library) {
          void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
          auto canUnload =
              handle ? reinterpret_cast<HResult (*)()>(dlsym(handle, "DllCanUnloadNow")) : nullptr;
          char text[32];
          std::snprintf(text, sizeof text, "%d", canUnload ? static_cast<int>(canUnload()) : -1);
          report += " " + library + "=" + text;
        }
        std::printf("%s\n", report.c_str());
        std::fflush(stdout);
        status = 0;
      }
    }
  });
  loop.RunUntil([&] { return status >= 0; }, 120000);
  loop.RemoveWatch(watch);
  return status < 0 ? Fail("timeout", kFail) : status;
}
