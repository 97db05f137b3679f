#include "outside/ftpobjects/FtpObjects.h"

namespace quor {

void FtpUser::SetCurrentPath(std::string v) {
  // The path engine joins names onto the current path and takes its parent by the last
  // backslash, so the path has to end in one; a host that puts "\pub" means "\pub\".
  if (v.empty() || v.back() != '\\') v += '\\';
  currentPath_ = std::move(v);
}

namespace {

// The text properties of the user differ only in their accessors.
template <const std::string& (FtpUser::*Get)() const, void (FtpUser::*Set)(std::string)>
void AddText(MemberTableBuilder<FtpUser>& b, DispId id, const char* name) {
  b.GetPut(
      id, name, [](FtpUser& u) -> Variant { return Variant((u.*Get)()); },
      [](FtpUser& u, const Variant& v) -> HResult {
        std::optional<std::string> text = v.ToText();
        if (!text) return kTypeMismatch;
        (u.*Set)(std::move(*text));
        return kOk;
      });
}

template <int64_t (FtpUser::*Get)() const, void (FtpUser::*Set)(int64_t)>
void AddNumber(MemberTableBuilder<FtpUser>& b, DispId id, const char* name) {
  b.GetPut(
      id, name, [](FtpUser& u) -> Variant { return Variant((u.*Get)()); },
      [](FtpUser& u, const Variant& v) -> HResult {
        std::optional<int64_t> number = v.ToInt64();
        if (!number) return kTypeMismatch;
        (u.*Set)(*number);
        return kOk;
      });
}

MemberTable BuildUserTable() {
  MemberTableBuilder<FtpUser> b;
  AddText<&FtpUser::Id, &FtpUser::SetId>(b, 1, "Id");
  AddText<&FtpUser::Name, &FtpUser::SetName>(b, 2, "Name");
  AddText<&FtpUser::Password, &FtpUser::SetPassword>(b, 3, "Password");
  b.GetPut(
      4, "Ref", [](FtpUser& u) -> Variant { return u.GetRef(); },
      [](FtpUser& u, const Variant& v) -> HResult {
        u.SetRef(v);
        return kOk;
      });
  AddText<&FtpUser::CurrentPath, &FtpUser::SetCurrentPath>(b, 5, "CurrentPath");
  AddText<&FtpUser::AccountInfo, &FtpUser::SetAccountInfo>(b, 6, "AccountInfo");
  // Members of our own start at 120, clear of the documented interface's numbers.
  AddText<&FtpUser::SessionRoot, &FtpUser::SetSessionRoot>(b, 120, "SessionRoot");
  b.GetPut(
      121, "ReplaceFiles", [](FtpUser& u) -> Variant { return Variant::Bool16Value(u.ReplaceFiles() ? -1 : 0); },
      [](FtpUser& u, const Variant& v) -> HResult {
        std::optional<bool> on = v.ToBool();
        if (!on) return kTypeMismatch;
        u.SetReplaceFiles(*on);
        return kOk;
      });
  AddNumber<&FtpUser::DownloadRate, &FtpUser::SetDownloadRate>(b, 122, "DownloadRate");
  AddNumber<&FtpUser::UploadRate, &FtpUser::SetUploadRate>(b, 123, "UploadRate");
  AddNumber<&FtpUser::UploadAllowance, &FtpUser::SetUploadAllowance>(b, 124, "UploadAllowance");
  return b.Build();
}

}  // namespace

const MemberTable* FtpUser::Members() const {
  static const MemberTable table = BuildUserTable();
  return &table;
}

}  // namespace quor
