/*
 * Runs a Python helper through popen, learns its ports, paths and login from one line of its
 * output, and works on the Maildir directly through the file system. The constructor reaches pid_
 * only when that line begins with READY; on an earlier exit problem_ holds the reason and pid_
 * stays 0.
 */
#include "tests/popclient/support/DovecotServer.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/popclient/support/TestCertificate.h"

namespace quor::testing {

DovecotServer::DovecotServer() {
  // One certificate for every server of this process: its TLS trust is set once.
  (void)TestCertificateDir();
  // exec: the helper's parent is this process, whose end it watches.
  const std::string command = "exec " + std::string(QUOR_PYTHON) + " " + QUOR_DOVECOT_SERVER +
                              " --watch-parent < /dev/null";
  pipe_ = popen(command.c_str(), "r");
  if (!pipe_) {
    problem_ = "cannot start the helper";
    return;
  }
  char line[2048] = {};
  if (!std::fgets(line, sizeof line, pipe_)) {
    problem_ = "no answer from the helper";
    return;
  }
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word != "READY") {
    problem_ = line;
    return;
  }
  in >> plainPort >> tlsPort >> certFile >> maildir >> user >> password >> pid_;
}

DovecotServer::~DovecotServer() {
  // pclose waits for the helper to exit, so the signal has to go first. The guard matters because
  // kill with pid 0 would signal this whole process group.
  if (pid_ > 0) kill(pid_, SIGTERM);
  if (pipe_) pclose(pipe_);
}

void DovecotServer::AddMessage(std::string_view bytes) {
  const std::string name = std::to_string(time(nullptr)) + ".M" + std::to_string(++sequence_) +
                           "P" + std::to_string(getpid()) + ".cxxtest,S=" +
                           std::to_string(bytes.size());
  // Written in tmp/ and renamed into new/, so a reader of new/ never meets a half-written message.
  const std::string temporary = maildir + "/tmp/" + name;
  std::ofstream(temporary, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (passwd* nobody = getpwnam("nobody")) {
    if (chown(temporary.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
  }
  std::rename(temporary.c_str(), (maildir + "/new/" + name).c_str());
}

int DovecotServer::StoredMessages() const {
  int count = 0;
  // A directory that cannot be opened counts as empty, and names starting with a dot, "." and ".."
  // among them, are not messages.
  for (const char* sub : {"/new", "/cur"}) {
    DIR* dir = opendir((maildir + sub).c_str());
    if (!dir) continue;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

}  // namespace quor::testing
