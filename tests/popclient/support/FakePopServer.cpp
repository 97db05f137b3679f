/*
 * Turns a chain of script calls into JSON, hands it to a Python child process in a temporary file,
 * and records what the client under test reports. Each PopScript step is appended in call order,
 * and Json wraps the list with a deadline. FakePopServer's Start and Verdict read successive lines
 * from one pipe, the port and then the result, so Start has to come first. The recorder and
 * collector classes keep what they receive for the test to inspect.
 */
#include "tests/popclient/support/FakePopServer.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/MessageLoop.h"

namespace quor::testing {
namespace {

// A JSON string whose characters are the bytes, read back by the server as Latin-1.
std::string JsonBytes(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

}  // namespace

PopScript& PopScript::Send(std::string_view bytes, std::vector<size_t> chunks, int gapMs) {
  std::string step = "{\"send\": " + JsonBytes(bytes) + ", \"gap_ms\": " + std::to_string(gapMs) +
                     ", \"chunks\": [";
  // Sizes 3 and 5 give [3,5]; with no sizes the list stays empty.
  for (size_t i = 0; i < chunks.size(); ++i) step += (i ? "," : "") + std::to_string(chunks[i]);
  steps_.push_back(step + "]}");
  return *this;
}

PopScript& PopScript::Expect(std::string_view line) {
  steps_.push_back("{\"expect\": " + JsonBytes(line) + "}");
  return *this;
}

PopScript& PopScript::Silent(int ms) {
  steps_.push_back("{\"silent_ms\": " + std::to_string(ms) + "}");
  return *this;
}

PopScript& PopScript::Close() {
  steps_.push_back("{\"close\": true}");
  return *this;
}

PopScript& PopScript::ExpectClose(int ms, bool quiet) {
  steps_.push_back("{\"expect_close\": " + std::to_string(ms) +
                   (quiet ? ", \"quiet\": true}" : "}"));
  return *this;
}

PopScript& PopScript::StartTls(const TestCertificate* presented, bool mayFail) {
  std::string step = "{\"starttls\": true";
  if (presented) {
    step += ", \"cert\": " + JsonBytes(presented->certFile) +
            ", \"key\": " + JsonBytes(presented->keyFile);
  }
  steps_.push_back(step + (mayFail ? ", \"may_fail\": true}" : "}"));
  return *this;
}

std::string PopScript::Json(int deadlineMs) const {
  std::string json = "{\"deadline_ms\": " + std::to_string(deadlineMs) + ", \"steps\": [";
  for (size_t i = 0; i < steps_.size(); ++i) json += (i ? ",\n" : "\n") + steps_[i];
  return json + "]}";
}

FakePopServer::~FakePopServer() {
  // Waits for the child to exit before its script is removed. After Verdict the pipe is already
  // closed and only the file is left to delete.
  if (pipe_) pclose(pipe_);
  if (!scriptFile_.empty()) unlink(scriptFile_.c_str());
}

bool FakePopServer::Start(const PopScript& script, int port) {
  char name[] = "/tmp/fake_pop_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return false;
  close(fd);
  scriptFile_ = name;
  // The unnamed stream is flushed and closed at the end of this statement, so the script is
  // complete on disk before the child starts.
  std::ofstream(scriptFile_) << script.Json();
  std::string command = std::string(QUOR_PYTHON) + " " + QUOR_FAKE_POP_SERVER + " " + scriptFile_;
  if (port) command += " --port " + std::to_string(port);
  pipe_ = popen(command.c_str(), "r");
  if (!pipe_) return false;
  char line[256] = {};
  // Blocks until the child prints its first line, so the port is known before a client connects.
  if (!std::fgets(line, sizeof line, pipe_)) return false;
  if (std::string_view(line).substr(0, 5) != "PORT ") return false;
  // "PORT 40123" gives 40123; text that is no number gives 0, which counts as a failed start.
  port_ = std::atoi(line + 5);
  return port_ > 0;
}

std::string FakePopServer::Verdict() {
  if (!pipe_) return "FAIL not started";
  char line[512] = {};
  std::string verdict = std::fgets(line, sizeof line, pipe_) ? line : "FAIL no verdict";
  while (!verdict.empty() && (verdict.back() == '\n' || verdict.back() == '\r')) verdict.pop_back();
  // The result can be read once: a second call finds no pipe and returns "FAIL not started".
  pclose(pipe_);
  pipe_ = nullptr;
  return verdict;
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  return MessageLoop::Current().RunUntil(done, ms);
}

void PopRecorder::OnError(int32_t number, const std::string& description) {
  errors.push_back(number);
  log.push_back("Error " + std::to_string(number));
}

void PopRecorder::OnProgress(int32_t method, int32_t status, const std::string& reply,
                             int32_t messageNumber, int32_t count, int32_t size) {
  log.push_back("Progress " + std::to_string(method) + " " + std::to_string(status) + " " + reply);
  progress.push_back({method, status, reply, messageNumber, count, size});
  // Called last, so the callback already finds this event in log and progress.
  if (onProgress) onProgress(method, status);
}

void PopRecorder::OnState() { log.push_back("State"); }

void PopRecorder::OnAuthenticate(Certificate*, bool, bool, bool, int16_t& valid) {
  ++authentications;
  log.push_back("Authenticate");
  // -1 is true and 0 false in this 16-bit flag; without a judge the value passed in stands.
  if (judge) valid = *judge ? -1 : 0;
}

HResult ByteCollector::Deliver(std::span<const uint8_t> piece) {
  bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  return kOk;
}

HResult ByteCollector::Finish() {
  ++finished;
  return kOk;
}

}  // namespace quor::testing
