// The transport's byte queue: bytes put back in front (a reader that took more than its
// own) come out first and in order, whatever room the block has before its data.
#include <gtest/gtest.h>

#include <string>

#include "outside/transport/ByteQueue.h"

namespace quor::transport {
namespace {

std::string Text(const ByteQueue& q) { return std::string(reinterpret_cast<const char*>(q.data()), q.size()); }

void Put(ByteQueue& q, const std::string& s) { q.Append(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

void PutBack(ByteQueue& q, const std::string& s) {
  q.Prepend(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(ByteQueue, BytesPutBackComeOutFirstWhateverRoomIsInFront) {
  struct Case {
    const char* name;
    std::string held;
    size_t consumed;  // taken from the front before the bytes go back
    std::string back;
  };
  const Case cases[] = {
      {"empty queue", "", 0, "+OK next\r\n"},
      {"room in front", "0123456789tail", 10, "back"},
      {"less room in front than put back", "0123tail", 4, "a longer piece put back"},
      {"no room in front", "tail", 0, "front"},
  };
  for (const Case& c : cases) {
    ByteQueue q;
    Put(q, c.held);
    q.Consume(c.consumed);
    const std::string rest = c.held.substr(c.consumed);
    PutBack(q, c.back);
    EXPECT_EQ(Text(q), c.back + rest) << c.name;
    Put(q, "!");
    EXPECT_EQ(Text(q), c.back + rest + "!") << c.name << ": appending still works";
    ByteArray all;
    q.TakeAll(&all);
    EXPECT_EQ(std::string(all.begin(), all.end()), c.back + rest + "!") << c.name;
    EXPECT_TRUE(q.empty()) << c.name;
  }
}

}  // namespace
}  // namespace quor::transport
