// One runtime per process: a program that links the platform and also loads the FTP
// server library and the platform with dlopen sees one class table, one message loop per
// thread and one error-information slot. Were a library to carry its own copy of the
// platform, dlsym through its handle would find that copy's functions first, and a class
// it registered would be missing from the table the program looks in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string_view>

#include "platform/ClassTable.h"
#include "platform/ErrorInfo.h"
#include "platform/MessageLoop.h"

namespace quor {
namespace {

// The platform's entry points under their C++ (Itanium ABI) names, as dlsym sees them.
constexpr const char* kFind = "_ZN4quor10ClassTable4FindESt17basic_string_viewIcSt11char_traitsIcEE";
constexpr const char* kCurrentLoop = "_ZN4quor11MessageLoop7CurrentEv";
constexpr const char* kTakeErrorInfo = "_ZN4quor13TakeErrorInfoEv";
constexpr const char* kRegisterServer = "_ZN4quor30RegisterSecureFtpServerClassesEv";

using FindFunction = const ClassInfo* (*)(std::string_view);
using CurrentLoopFunction = MessageLoop& (*)();
using TakeErrorInfoFunction = std::optional<ErrorInfo> (*)();
using RegisterFunction = void (*)();

class OneRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = dlopen(QUOR_FTP_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(server_, nullptr) << dlerror();
    platform_ = dlopen(QUOR_PLATFORM_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(platform_, nullptr) << dlerror();
  }
  // The handles stay open: a library whose classes are in the table must stay loaded
  // until the process ends, as the table's entries run its code.

  template <class F>
  static F Symbol(void* handle, const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }

  void* server_ = nullptr;
  void* platform_ = nullptr;
};

TEST_F(OneRuntime, EveryHandleResolvesThePlatformToTheLinkedCopy) {
  for (void* handle : {server_, platform_}) {
    EXPECT_EQ(Symbol<FindFunction>(handle, kFind), &ClassTable::Find);
    EXPECT_EQ(Symbol<CurrentLoopFunction>(handle, kCurrentLoop), &MessageLoop::Current);
    EXPECT_EQ(Symbol<TakeErrorInfoFunction>(handle, kTakeErrorInfo), &TakeErrorInfo);
  }
}

TEST_F(OneRuntime, ClassesRegisteredOnEitherSideAreFoundOnTheOther) {
  auto registerServer = Symbol<RegisterFunction>(server_, kRegisterServer);
  ASSERT_NE(registerServer, nullptr) << dlerror();
  registerServer();
  // Registered by the loaded library, found and created through the linked platform.
  ASSERT_NE(ClassTable::Find("Quor.SecureFtpServer"), nullptr);
  {
    Ref<DispatchObject> server;
    ASSERT_EQ(ClassTable::CreateByProgId("Quor.SecureFtpServer.1", &server), kOk);
    Variant count;
    ASSERT_EQ(server->GetByName("Count", &count), kOk);
    EXPECT_EQ(count.ToInt32().value_or(-1), 0);
  }

  // Registered by the program, found through the loaded platform's lookup.
  ClassTable::Register({"Quor.RuntimeProbe", "", "", [] { return Ref<DispatchObject>(); }});
  auto find = Symbol<FindFunction>(platform_, kFind);
  ASSERT_NE(find, nullptr);
  const ClassInfo* probe = find("quor.runtimeprobe");
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe, ClassTable::Find("Quor.RuntimeProbe"));
}

TEST_F(OneRuntime, ErrorInformationAndTheLoopAreShared) {
  ErrorInfo info;
  info.description = "set by the program";
  SetErrorInfo(info);
  auto take = Symbol<TakeErrorInfoFunction>(server_, kTakeErrorInfo);
  ASSERT_NE(take, nullptr);
  std::optional<ErrorInfo> taken = take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->description, "set by the program");
  EXPECT_FALSE(PeekErrorInfo().has_value());

  auto current = Symbol<CurrentLoopFunction>(platform_, kCurrentLoop);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(&current(), &MessageLoop::Current());
}

}  // namespace
}  // namespace quor
