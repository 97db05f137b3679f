// The FTP server's session, request, response, user and variable objects, and the
// session collection: what the host sees of each client in the server's events.
//
// The server creates them by ProgID and also sets some of their state directly (the
// "hidden" members below, which are not on the automation interfaces). All live on the
// server's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/OutsideExport.h"
#include "outside/utility/QuorStream.h"
#include "outside/utility/QuorStrings.h"
#include "platform/Dispatch.h"

namespace quor {

class BeneathRoot;

class SecureTcp;

inline constexpr const char* kFtpSessionsProgId = "Quor.FtpSessions";
inline constexpr const char* kFtpSessionProgId = "Quor.FtpSession";
inline constexpr const char* kFtpRequestProgId = "Quor.FtpRequest";
inline constexpr const char* kFtpResponseProgId = "Quor.FtpResponse";
inline constexpr const char* kFtpUserProgId = "Quor.User";
inline constexpr const char* kFtpVariableProgId = "Quor.FtpVariable";

class QUOR_OUTSIDE_API FtpVariable : public DispatchObject {
 public:
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const Variant& Value() const { return value_; }
  void SetValue(Variant value) { value_ = std::move(value); }

 protected:
  const MemberTable* Members() const override;

 private:
  std::string name_;
  Variant value_;
};

class QUOR_OUTSIDE_API FtpVariables : public DispatchObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Add(Ref<FtpVariable> variable);
  // By 1-based position or by name (case-insensitive).
  HResult Remove(const Variant& index);
  // The value of the variable of that name; empty when there is none.
  Variant Item(const std::string& name) const;
  // Sets the value, adding a variable of that name when there is none.
  void SetItem(const std::string& name, Variant value);
  const std::vector<Ref<FtpVariable>>& items() const { return items_; }

 protected:
  const MemberTable* Members() const override;

 private:
  std::vector<Ref<FtpVariable>> items_;
};

class QUOR_OUTSIDE_API FtpUser : public DispatchObject {
 public:
  const std::string& Id() const { return id_; }
  void SetId(std::string v) { id_ = std::move(v); }
  const std::string& Name() const { return name_; }
  void SetName(std::string v) { name_ = std::move(v); }
  const std::string& Password() const { return password_; }
  void SetPassword(std::string v) { password_ = std::move(v); }
  // Always begins and ends with a backslash; starts as "\".
  const std::string& CurrentPath() const { return currentPath_; }
  void SetCurrentPath(std::string v);
  const std::string& AccountInfo() const { return accountInfo_; }
  void SetAccountInfo(std::string v) { accountInfo_ = std::move(v); }
  const Variant& GetRef() const { return ref_; }
  void SetRef(Variant v) { ref_ = std::move(v); }
  // A setting of our own: a directory (a file-system path) that becomes this session's
  // "/" when the host sets it during Login; every path of the session is then resolved
  // beneath it as beneath the server's root. Empty (the default): the server's root.
  // Read once, when Login has accepted the user.
  const std::string& SessionRoot() const { return sessionRoot_; }
  void SetSessionRoot(std::string v) { sessionRoot_ = std::move(v); }
  // A setting of our own: false makes every upload (STOR, APPE, a restarted STOR) create a
  // new file and refuses a name that exists, which stays as it was. True by default.
  bool ReplaceFiles() const { return replaceFiles_; }
  void SetReplaceFiles(bool on) { replaceFiles_ = on; }
  // Settings of our own, read when a transfer starts: bytes per second each download or
  // upload data connection moves at most (0, the default: no limit), and the bytes an
  // upload may write at most (negative, the default: no limit); an upload that reaches
  // it ends with "552 Requested file action aborted. Exceeded storage allocation." and
  // keeps what fit.
  int64_t DownloadRate() const { return downloadRate_; }
  void SetDownloadRate(int64_t bytesPerSecond) { downloadRate_ = bytesPerSecond; }
  int64_t UploadRate() const { return uploadRate_; }
  void SetUploadRate(int64_t bytesPerSecond) { uploadRate_ = bytesPerSecond; }
  int64_t UploadAllowance() const { return uploadAllowance_; }
  void SetUploadAllowance(int64_t bytes) { uploadAllowance_ = bytes; }

 protected:
  const MemberTable* Members() const override;

 private:
  std::string id_, name_, password_, currentPath_ = "\\", accountInfo_, sessionRoot_;
  Variant ref_;
  bool replaceFiles_ = true;
  int64_t downloadRate_ = 0;
  int64_t uploadRate_ = 0;
  int64_t uploadAllowance_ = -1;
};

class QUOR_OUTSIDE_API FtpSession : public DispatchObject {
 public:
  FtpSession();
  const std::string& Id() const { return id_; }
  FtpVariables& Variables() { return *variables_; }
  // Whole minutes since IdleReference.
  int32_t IdleTime() const;
  // Putting 0 sets IdleReference to the present tick; n sets it n minutes back.
  void SetIdleTime(int32_t minutes);
  Ref<FtpUser> User() const { return user_; }
  void SetUser(Ref<FtpUser> user) { user_ = std::move(user); }
  const std::string& RemoteAddress() const { return remoteAddress_; }
  void SetRemoteAddress(std::string a) { remoteAddress_ = std::move(a); }

  // Hidden state, set by the server directly.
  uint64_t IdleReference() const { return idleReference_; }
  void SetIdleReference(uint64_t tick) { idleReference_ = tick; }
  bool ConnectionOpen() const { return connectionOpen_; }
  void SetConnectionOpen(bool open) { connectionOpen_ = open; }
  // The session's control connection; no reference is held.
  SecureTcp* ControlConnection() const { return controlConnection_; }
  void SetControlConnection(SecureTcp* c) { controlConnection_ = c; }
  bool TransferBusy() const { return transferBusy_; }
  void SetTransferBusy(bool busy) { transferBusy_ = busy; }
  // The user's SessionRoot as the server opened it at login, and its text in the
  // backslash form of the paths shown to the host; none: the server's root.
  const std::shared_ptr<const BeneathRoot>& OwnRoot() const { return ownRoot_; }
  const std::string& OwnRootText() const { return ownRootText_; }
  void SetOwnRoot(std::shared_ptr<const BeneathRoot> root, std::string text) {
    ownRoot_ = std::move(root);
    ownRootText_ = std::move(text);
  }
  // Forgets the connection: ConnectionOpen false, ControlConnection none.
  void DetachConnection();

 protected:
  const MemberTable* Members() const override;

 private:
  std::string id_;
  Ref<FtpVariables> variables_;
  uint64_t idleReference_ = 0;
  Ref<FtpUser> user_;
  std::string remoteAddress_;
  bool connectionOpen_ = false;
  SecureTcp* controlConnection_ = nullptr;
  bool transferBusy_ = false;
  std::shared_ptr<const BeneathRoot> ownRoot_;
  std::string ownRootText_;
};

class QUOR_OUTSIDE_API FtpSessions : public DispatchObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(list_.size()); }
  // By 1-based position (a number) or by Id (a text); empty when there is no such session.
  Ref<FtpSession> Item(const Variant& index) const;
  void Add(Ref<FtpSession> session) { list_.push_back(std::move(session)); }
  // Takes the session out of the collection; if its connection is open, closes it.
  Ref<FtpSession> Remove(const Variant& index);
  void Clear();

  // Hidden: the ordered list itself, which the server walks and edits directly.
  std::vector<Ref<FtpSession>>& SessionList() { return list_; }
  bool Contains(const FtpSession* session) const;
  // Takes the session out without closing anything; false when it was not in the list.
  bool Take(const FtpSession* session);

 protected:
  const MemberTable* Members() const override;

 private:
  std::vector<Ref<FtpSession>> list_;
};

class QUOR_OUTSIDE_API FtpRequest : public DispatchObject {
 public:
  FtpRequest();
  Ref<FtpSession> Session() const { return session_; }
  void SetSession(Ref<FtpSession> s) { session_ = std::move(s); }
  QuorStrings& Parameters() { return *parameters_; }
  Ref<QuorStrings> ParametersRef() const { return parameters_; }
  bool Completed() const { return completed_; }
  void SetCompleted(bool c) { completed_ = c; }

 protected:
  const MemberTable* Members() const override;

 private:
  Ref<FtpSession> session_;
  Ref<QuorStrings> parameters_;
  bool completed_ = false;
};

class QUOR_OUTSIDE_API FtpResponse : public DispatchObject {
 public:
  int32_t Status() const { return status_; }
  void SetStatus(int32_t s) { status_ = s; }
  const std::string& StatusText() const { return statusText_; }
  void SetStatusText(std::string t) { statusText_ = std::move(t); }
  Ref<QuorStream> Data() const { return data_; }
  void SetData(Ref<QuorStream> d) { data_ = std::move(d); }
  // Hands the stream over, leaving none.
  Ref<QuorStream> TakeData() { return std::move(data_); }
  bool TransferDown() const { return transferDown_; }
  void SetTransferDown(bool d) { transferDown_ = d; }
  bool DataSuccess() const { return dataSuccess_; }
  void SetDataSuccess(bool s) { dataSuccess_ = s; }
  // Refuses the command: Status 550 unless the host set one of 400 or more.
  void Cancel();

 protected:
  const MemberTable* Members() const override;

 private:
  int32_t status_ = 0;
  std::string statusText_;
  Ref<QuorStream> data_;
  bool transferDown_ = true;
  bool dataSuccess_ = false;
};

// Registers every FTP object class in the class table; safe to call more than once.
QUOR_OUTSIDE_API void RegisterFtpObjectClasses();

}  // namespace quor
