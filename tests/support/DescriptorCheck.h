// Checks a class descriptor against the member table its objects answer late-bound calls
// from, and against the type library text: the three must name the same members with the
// same DISPIDs, so none can drift from the others.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/ClassDescriptor.h"
#include "platform/Dispatch.h"
#include "platform/TypeLibraryText.h"

namespace quor::testing {

// Reads an object's protected member table, as the dispatch code does.
struct MemberTableOf : DispatchObject {
  static const MemberTable* Of(const DispatchObject& object) {
    return (object.*&MemberTableOf::Members)();
  }
};

inline bool KindGets(MemberKind k) {
  return k == MemberKind::PropertyGet || k == MemberKind::PropertyGetPut;
}
inline bool KindPuts(MemberKind k) {
  return k == MemberKind::PropertyPut || k == MemberKind::PropertyGetPut;
}

inline const MemberDescriptor* FindMember(const InterfaceDescriptor& i, DispId id) {
  for (const MemberDescriptor& m : i.members) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Every member of a live object of class c is in its descriptor with the same name, DISPID
// and access, and every described member is in the object's table.
inline void ExpectDescriptorMatchesObject(const ClassDescriptor& c) {
  SCOPED_TRACE(std::string(c.name));
  ASSERT_NE(c.create, nullptr);
  ASSERT_NE(c.defaultInterface, nullptr);
  Ref<DispatchObject> object = c.create();
  ASSERT_TRUE(object);
  const MemberTable* table = MemberTableOf::Of(*object);
  const InterfaceDescriptor& described = *c.defaultInterface;
  size_t runtimeCount = 0;
  if (table) {
    for (const Member& m : table->members()) {
      ++runtimeCount;
      const MemberDescriptor* d = FindMember(described, m.id);
      ASSERT_NE(d, nullptr) << m.name << " (" << m.id << ") is not described";
      EXPECT_EQ(d->name, m.name);
      if (d->kind == MemberKind::Method) {
        EXPECT_TRUE(m.call) << m.name;
      } else {
        EXPECT_EQ(KindGets(d->kind), static_cast<bool>(m.get)) << m.name;
        EXPECT_EQ(KindPuts(d->kind), static_cast<bool>(m.put)) << m.name;
      }
    }
  }
  for (const MemberDescriptor& d : described.members) {
    EXPECT_TRUE(table && table->ById(d.id))
        << d.name << " (" << d.id << ") is described but not answered";
  }
  EXPECT_EQ(runtimeCount, described.members.size());
}

// The type library text lists member m of interface i on a line of its own with its
// DISPID, inside the interface's block.
inline void ExpectTypeLibraryLists(const LibraryDescriptor& library) {
  const std::string text = TypeLibraryText(library);
  for (const InterfaceDescriptor* i : library.interfaces) {
    const std::string header = i->kind == InterfaceKind::DispatchOnly
                                   ? "dispinterface " + std::string(i->name) + "\n"
                                   : "interface " + std::string(i->name) + " : IDispatch\n";
    size_t begin = text.find(header);
    ASSERT_NE(begin, std::string::npos) << i->name;
    size_t end = text.find("\n    };\n", begin);
    const std::string block = text.substr(begin, end - begin);
    for (const MemberDescriptor& m : i->members) {
      const std::string id = "[id(" + std::to_string(m.id) + ")";
      const std::string name = " " + std::string(m.name) + "(";
      bool found = false;
      for (size_t at = block.find(id); at != std::string::npos && !found;
           at = block.find(id, at + 1)) {
        size_t lineEnd = block.find('\n', at);
        found = block.substr(at, lineEnd - at).find(name) != std::string::npos;
      }
      EXPECT_TRUE(found) << i->name << "." << m.name << " " << id;
    }
  }
}

}  // namespace quor::testing
