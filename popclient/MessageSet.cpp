/*
 * Expands a message set into a flat list of numbers in the order written, with repeats kept.
 * ParseMessageSet cuts the text at commas, AddItem splits a range at its colon, and AddNumber
 * checks range, delete mark and size limit before it appends. A refusal empties the list, so a
 * caller gets no partial set.
 */
#include "popclient/MessageSet.h"

#include "popclient/ReplyFields.h"

namespace quor::pop {
namespace {

bool AddNumber(int32_t n, int32_t count, const std::set<int32_t>& marks, std::vector<int32_t>* out) {
  if (n < 1 || n > count || marks.count(n) != 0) return false;
  if (out->size() >= kMaxMessageSetEntries) return false;
  out->push_back(n);
  return true;
}

bool AddItem(std::string_view item, int32_t count, const std::set<int32_t>& marks,
             std::vector<int32_t>* out) {
  const size_t colon = item.find(':');
  if (colon == std::string_view::npos) return AddNumber(DecimalToLong(item), count, marks, out);
  const int32_t first = DecimalToLong(item.substr(0, colon));
  const int32_t last = DecimalToLong(item.substr(colon + 1));
  // Both ends are checked before anything is added. With a count of 5, "4:6" fails here and not
  // after 4 and 5.
  if (first < 1 || first >= last || last > count) return false;
  for (int32_t n = first; n <= last; ++n) {
    if (!AddNumber(n, count, marks, out)) return false;
  }
  return true;
}

}  // namespace

bool ParseMessageSet(std::optional<std::string_view> text, int32_t count,
                     const std::set<int32_t>& deleteMarks, std::vector<int32_t>* out) {
  out->clear();
  if (!text || text->empty()) {
    for (int32_t n = 1; n <= count; ++n) {
      if (deleteMarks.count(n) != 0) continue;
      if (out->size() >= kMaxMessageSetEntries) {
        out->clear();
        return false;
      }
      out->push_back(n);
    }
    return true;
  }
  std::string_view rest = *text;
  while (true) {
    const size_t comma = rest.find(',');
    if (!AddItem(rest.substr(0, comma), count, deleteMarks, out)) {
      out->clear();
      return false;
    }
    if (comma == std::string_view::npos) return true;
    // After a trailing comma the rest is empty and is still parsed: in "3," the second item reads
    // as 0, which AddNumber refuses.
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace quor::pop
