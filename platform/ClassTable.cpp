#include "platform/ClassTable.h"

#include <vector>

#include "platform/Text.h"

namespace quor {
namespace {

std::vector<ClassInfo>& Classes() {
  static std::vector<ClassInfo> classes;
  return classes;
}

}  // namespace

void ClassTable::Register(ClassInfo info) {
  for (ClassInfo& c : Classes()) {
    if (EqualsNoCase(c.progId, info.progId)) {
      c = std::move(info);
      return;
    }
  }
  Classes().push_back(std::move(info));
}

const ClassInfo* ClassTable::Find(std::string_view key) {
  if (key.empty()) return nullptr;
  for (const ClassInfo& c : Classes()) {
    if (EqualsNoCase(c.progId, key) || EqualsNoCase(c.versionedProgId, key) ||
        EqualsNoCase(c.classId, key)) {
      return &c;
    }
  }
  return nullptr;
}

HResult ClassTable::CreateByProgId(std::string_view progId, Ref<DispatchObject>* out) {
  const ClassInfo* c = Find(progId);
  if (!c || !c->create) return kClassNotRegistered;
  *out = c->create();
  return *out ? kOk : kOutOfMemory;
}

HResult ClassTable::CreateByClassId(std::string_view classId, Ref<DispatchObject>* out) {
  return CreateByProgId(classId, out);
}

}  // namespace quor
