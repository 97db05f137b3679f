/*
 * Exercises the object layer through one small scriptable class and one logging sink: calls by id
 * and by name, variant conversions, reference-count notifications, event delivery, creation by
 * class key and the pending error record. The scriptable class supplies the member table for the
 * dispatch tests and also serves as the object that the variant, hold and class table tests
 * create. The event tests share a fixture whose log receives a sink's name when it is called, so
 * an expected vector states both who was reached and in which order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ClassTable.h"
#include "platform/ConnectionPoint.h"
#include "platform/Dispatch.h"
#include "platform/ErrorInfo.h"
#include "platform/HResult.h"
#include "platform/Variant.h"

namespace quor {
namespace {

class Counter : public DispatchObject {
 public:
  int value = 0;
  std::string name;
  std::vector<bool> holds;

 protected:
  const MemberTable* Members() const override {
    // Built on the first call and then shared by all Counter objects. That works because the
    // handlers capture nothing and receive the object as their first parameter.
    static const MemberTable table =
        MemberTableBuilder<Counter>()
            .Get(1, "Value", [](Counter& c) -> Variant { return c.value; })
            .GetPut(
                2, "Name", [](Counter& c) -> Variant { return c.name; },
                [](Counter& c, const Variant& v) {
                  // A value with no text form clears the name; the put still succeeds.
                  c.name = v.ToText().value_or("");
                  return kOk;
                })
            .Method(3, "Add",
                    [](Counter& c, std::span<Variant> args, Variant* r) {
                      int32_t n = 0;
                      // Position 0 with default 1. An argument that does not convert returns its
                      // error here, before value is touched.
                      if (HResult hr = ArgInt32(args, 0, 1, &n); Failed(hr)) return hr;
                      c.value += n;
                      if (r) *r = c.value;
                      return kOk;
                    })
            .Method(4, "Flag",
                    [](Counter&, std::span<Variant> args, Variant*) {
                      if (args.empty()) return kBadParamCount;
                      args[0].Deref() = Variant(true);  // writes through a by-reference value
                      return kOk;
                    })
            .Build();
    return &table;
  }
  // Keeps the whole sequence, so a test can tell one crossing from several.
  void OnHoldChanged(bool held) override { holds.push_back(held); }
};

TEST(Dispatch, ByIdAndByNameFromOneTable) {
  Ref<Counter> c = MakeRef<Counter>();
  DispId id = 0;
  ASSERT_EQ(c->GetIDsOfNames("add", &id), kOk);  // names ignore case
  EXPECT_EQ(id, 3);
  Variant r;
  EXPECT_EQ(c->Call(3, {Variant(5)}, &r), kOk);
  EXPECT_EQ(r.ToInt32(), 5);
  EXPECT_EQ(c->CallByName("ADD", {}, &r), kOk);  // missing argument takes its default
  // The call above left 5, and the default of 1 makes it 6.
  EXPECT_EQ(r.ToInt32(), 6);
  EXPECT_EQ(c->PutByName("Name", Variant("x")), kOk);
  EXPECT_EQ(c->GetByName("Name", &r), kOk);
  EXPECT_EQ(r.ToText(), "x");
  // Id 1 was registered with Get alone, so a put finds no handler and reports the same code as an
  // unknown id.
  EXPECT_EQ(c->PutProperty(1, Variant(2)), kMemberNotFound);  // read-only
  EXPECT_EQ(c->GetIDsOfNames("Nope", &id), kUnknownName);
  EXPECT_EQ(c->Call(99), kMemberNotFound);
  EXPECT_EQ(c->Call(3, {Variant("abc")}, &r), kTypeMismatch);
}

TEST(Dispatch, ByReferenceArgumentIsWrittenThrough) {
  Ref<Counter> c = MakeRef<Counter>();
  Variant valid = Variant::Bool16Value(0);
  EXPECT_EQ(c->Call(4, {Variant::ByRef(&valid)}), kOk);
  // The 16-bit boolean form stores true as -1, all bits set, so the caller's own variable goes
  // from 0 to -1.
  EXPECT_EQ(valid.Bool16(), -1);
}

TEST(Variant, FormsAndConversions) {
  EXPECT_EQ(Variant(true).Bool16(), -1);
  EXPECT_EQ(Variant(false).Bool16(), 0);
  EXPECT_EQ(Variant("42").ToInt32(), 42);
  // The whole text has to be a number; leading digits are not enough.
  EXPECT_FALSE(Variant("4x").ToInt32().has_value());
  // Larger than the 32-bit maximum of 2147483647, so this fails if the value passes through 32
  // bits.
  EXPECT_EQ(Variant(int64_t{5000000000}).ToInt64(), 5000000000);
  EXPECT_EQ(Variant(7).ToText(), "7");
  EXPECT_TRUE(Variant().IsMissing());
  EXPECT_TRUE(Variant::Null().IsMissing());
  ByteArray bytes{0, 0xFF, 10};
  EXPECT_EQ(Variant(bytes).Bytes(), bytes);
  EXPECT_EQ(Variant("a\r\n").ToBytes(), (ByteArray{'a', '\r', '\n'}));
  Ref<Counter> c = MakeRef<Counter>();
  Variant o(c);
  EXPECT_EQ(o.ObjectAs<Counter>().get(), c.get());
}

TEST(RefCounted, HoldObserverSeesCrossingsBetweenOneAndTwo) {
  Ref<Counter> c = MakeRef<Counter>();
  {
    // This copy takes the count from 1 to 2 and records true. The next one goes to 3, and its
    // release, which comes first, goes back to 2; neither is recorded. Releasing this one returns
    // to 1 and records false.
    Ref<Counter> second = c;
    Ref<Counter> third = c;
  }
  EXPECT_EQ(c->holds, (std::vector<bool>{true, false}));
}

class Sink : public RefCounted {
 public:
  // The log is borrowed, so it has to be alive whenever Fire runs.
  Sink(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  std::function<HResult()> onEvent;
  HResult Fire() {
    // Logged before the handler runs, so a sink that fails or throws still appears in the log.
    log_->push_back(name_);
    return onEvent ? onEvent() : kOk;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

struct ConnectionPointTest : ::testing::Test {
  ConnectionPoint<Sink> cp;
  std::vector<std::string> log;
  Ref<Sink> Make(const char* n) { return MakeRef<Sink>(n, &log); }
  void Raise() {
    cp.Raise([](Sink& s) { return s.Fire(); });
  }
};

TEST_F(ConnectionPointTest, NewSinkTakesFirstFreePlace) {
  uint32_t a, b, c, d;
  cp.Advise(Make("A"), &a);
  cp.Advise(Make("B"), &b);
  cp.Advise(Make("C"), &c);
  EXPECT_EQ(cp.Unadvise(a), kOk);
  cp.Advise(Make("D"), &d);
  // Removing A freed the first place, so D gets A's old number and is called ahead of B and C.
  EXPECT_EQ(d, a);
  Raise();
  EXPECT_EQ(log, (std::vector<std::string>{"D", "B", "C"}));
  EXPECT_EQ(cp.Unadvise(a + 100), kNoConnection);
}

TEST_F(ConnectionPointTest, FailingSinkDoesNotStopTheOthers) {
  Ref<Sink> a = Make("A"), b = Make("B");
  a->onEvent = [] { return kFail; };
  Ref<Sink> thrower = Make("T");
  thrower->onEvent = []() -> HResult { throw 1; };
  cp.Advise(a, nullptr);
  cp.Advise(thrower, nullptr);
  cp.Advise(b, nullptr);
  Raise();
  EXPECT_EQ(log, (std::vector<std::string>{"A", "T", "B"}));
}

TEST_F(ConnectionPointTest, SinkDisconnectedDuringRaiseIsSkippedAndLateSinkNotCalled) {
  uint32_t a, b;
  Ref<Sink> first = Make("A");
  cp.Advise(first, &a);
  cp.Advise(Make("B"), &b);
  // With A and B connected the loop covers two places. B is gone before its turn and never logs,
  // late-1 is reached in the second place, and late-2 lands in a third that this raise does not
  // visit.
  first->onEvent = [&] {
    cp.Unadvise(b);
    cp.Advise(Make("late-1"), nullptr);  // takes B's place: a new sink in a known place
    cp.Advise(Make("late-2"), nullptr);  // beyond the count read before the loop
    return kOk;
  };
  Raise();
  EXPECT_EQ(log, (std::vector<std::string>{"A", "late-1"}));
}

TEST(ClassTable, CreatesByProgIdVersionedProgIdAndClassId) {
  ClassTable::Register({"Test.Counter", "Test.Counter.1", "{11111111-2222-3333-4444-555555555555}",
                        [] { return Ref<DispatchObject>(MakeRef<Counter>()); }});
  for (const char* key : {"Test.Counter", "test.counter.1", "{11111111-2222-3333-4444-555555555555}"}) {
    Ref<DispatchObject> o;
    EXPECT_EQ(ClassTable::CreateByProgId(key, &o), kOk) << key;
    EXPECT_TRUE(RefCast<Counter>(o)) << key;
  }
  Ref<DispatchObject> none;
  EXPECT_EQ(ClassTable::CreateByProgId("Test.Missing", &none), kClassNotRegistered);
  EXPECT_TRUE(CreateInstance<Counter>("Test.Counter"));
}

TEST(HResultAndErrorInfo, ErrorNumbersAndThreadLocalInfo) {
  // The number sits in the low 16 bits under 0x800A: 11101 is 0x2B5D.
  EXPECT_EQ(ErrorResult(11101), 0x800A2B5Du);
  EXPECT_EQ(ErrorNumber(0x800A2B5Du), 11101u);
  EXPECT_TRUE(Failed(ErrorResult(1)));
  EXPECT_TRUE(Succeeded(kOk));
  SetErrorInfo({"{iid}", "Quor.X.1", "broken", "Quillnet.hlp", 7});
  auto info = TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, "broken");
  EXPECT_EQ(info->helpContext, 7u);
  // Taking the record also clears it, so a second take finds nothing.
  EXPECT_FALSE(TakeErrorInfo());
}

}  // namespace
}  // namespace quor
