/*
 * Keeps an ordered list of texts and exposes it to scripting hosts through a dispatch table. Added
 * text is cut at the delimiter into items, and joining puts the current delimiter back between
 * them. The table's handlers check the argument count and convert the values before they call the
 * plain C++ methods, which do their own range checks. Positions count from 1 outside and from 0 in
 * the vector, so each method converts between the two.
 */
#include "outside/utility/QuorStrings.h"

#include <algorithm>

#include "platform/Enumerator.h"

namespace quor {
namespace {

// Splits exactly at every occurrence of the delimiter and keeps empty items, so that All
// gives back the text that was added byte for byte: a path with two blanks in a row
// ("CWD my  docs") must reach the file system as the client sent it.
std::vector<std::string> Split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> parts;
  // An empty delimiter would be found at start every time without start moving on, so the loop
  // below would never end.
  if (delimiter.empty()) {
    parts.push_back(text);
    return parts;
  }
  size_t start = 0;
  for (;;) {
    size_t at = text.find(delimiter, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  // The rest after the last delimiter is an item even when empty: with "," the text "a,,b," gives
  // "a", "", "b", "". Empty text gives one empty item.
  parts.push_back(text.substr(start));
  return parts;
}

// An index argument: a number, or a text holding one, as scripting hosts pass either.
HResult IndexArg(std::span<Variant> args, size_t i, int32_t* out) {
  // The size test must come first, since it guards args[i]. An argument marked missing counts as
  // left out, not as a wrong type.
  if (i >= args.size() || args[i].Deref().IsMissing()) return kBadParamCount;
  std::optional<int32_t> n = args[i].Deref().ToInt32();
  if (!n) return kTypeMismatch;
  *out = *n;
  return kOk;
}

}  // namespace

std::string QuorStrings::Item(int32_t index) const {
  if (index < 1 || index > Count()) return {};
  return items_[static_cast<size_t>(index - 1)];
}

HResult QuorStrings::SetItem(int32_t index, std::string value) {
  if (index < 1 || index > Count()) return kBadIndex;
  items_[static_cast<size_t>(index - 1)] = std::move(value);
  return kOk;
}

// Joins with the delimiter set now, not the one used when adding: "a,b" split at "," reads "a;b"
// once the delimiter is ";".
std::string QuorStrings::All() const {
  std::string all;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) all += delimiter_;
    all += items_[i];
  }
  return all;
}

void QuorStrings::Add(const std::string& text, int32_t index) {
  std::vector<std::string> parts = Split(text, delimiter_);
  auto at = items_.end();
  // Any other index, negative ones included, leaves the position at the end. With items x, y and
  // delimiter ",", adding "a,b" at 2 gives x, a, b, y.
  if (index >= 1 && index <= Count()) at = items_.begin() + (index - 1);
  items_.insert(at, std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
}

int32_t QuorStrings::Find(const std::string& subString, int32_t startAfter) const {
  // The 1-based startAfter is also the 0-based index of the item after it: 2 starts at items_[2],
  // the third, and a hit there returns 3. Passing a result back in therefore continues the search.
  for (int32_t i = std::max(startAfter, 0); i < Count(); ++i) {
    if (items_[static_cast<size_t>(i)].find(subString) != std::string::npos) return i + 1;
  }
  return 0;
}

HResult QuorStrings::Remove(int32_t index) {
  if (index < 1 || index > Count()) return kBadIndex;
  // Later items move down one position, so a caller removing several by index should go from the
  // highest to the lowest.
  items_.erase(items_.begin() + (index - 1));
  return kOk;
}

const MemberTable* QuorStrings::Members() const {
  using S = QuorStrings;
  // Built on the first call and shared by all objects; handlers get their object as s and must
  // capture none.
  static const MemberTable table =
      MemberTableBuilder<S>()
          .Indexed(
              kDispIdValue, "Item",
              [](S& s, std::span<Variant> args, Variant* r) -> HResult {
                if (args.size() != 1) return kBadParamCount;
                int32_t index = 0;
                if (HResult hr = IndexArg(args, 0, &index); Failed(hr)) return hr;
                // An index out of range still succeeds here with empty text, whereas the write
                // below returns kBadIndex.
                if (r) *r = Variant(s.Item(index));
                return kOk;
              },
              [](S& s, std::span<Variant> args) -> HResult {
                if (args.size() != 2) return kBadParamCount;
                int32_t index = 0;
                if (HResult hr = IndexArg(args, 0, &index); Failed(hr)) return hr;
                std::optional<std::string> value = args[1].Deref().ToText();
                if (!value) return kTypeMismatch;
                return s.SetItem(index, std::move(*value));
              })
          .GetPut(
              1, "Delimiter", [](S& s) -> Variant { return Variant(s.Delimiter()); },
              [](S& s, const Variant& v) -> HResult {
                std::optional<std::string> text = v.ToText();
                if (!text) return kTypeMismatch;
                s.SetDelimiter(std::move(*text));
                return kOk;
              })
          .Get(2, "Count", [](S& s) -> Variant { return Variant(s.Count()); })
          .Get(3, "All", [](S& s) -> Variant { return Variant(s.All()); })
          .Get(kDispIdNewEnum, "_NewEnum",
               [](S& s) -> Variant {
                 // The enumerator gets its own copy of the items, so changing the collection
                 // during a loop does not disturb it.
                 std::vector<Variant> items(s.items().begin(), s.items().end());
                 return Variant(MakeRef<Enumerator>(std::move(items)));
               })
          .Method(4, "Find",
                  [](S& s, std::span<Variant> args, Variant* r) -> HResult {
                    if (args.empty() || args.size() > 2) return kBadParamCount;
                    std::string sub;
                    int32_t startAfter = 0;
                    if (HResult hr = ArgText(args, 0, "", &sub); Failed(hr)) return hr;
                    if (HResult hr = ArgInt32(args, 1, 0, &startAfter); Failed(hr)) return hr;
                    if (r) *r = Variant(s.Find(sub, startAfter));
                    return kOk;
                  })
          .Method(5, "Remove",
                  [](S& s, std::span<Variant> args, Variant*) -> HResult {
                    if (args.size() != 1) return kBadParamCount;
                    int32_t index = 0;
                    if (HResult hr = IndexArg(args, 0, &index); Failed(hr)) return hr;
                    return s.Remove(index);
                  })
          .Method(6, "Clear",
                  [](S& s, std::span<Variant> args, Variant*) -> HResult {
                    if (!args.empty()) return kBadParamCount;
                    s.Clear();
                    return kOk;
                  })
          .Method(7, "Add",
                  [](S& s, std::span<Variant> args, Variant*) -> HResult {
                    if (args.empty() || args.size() > 2) return kBadParamCount;
                    std::optional<std::string> text = args[0].Deref().ToText();
                    if (!text) return kTypeMismatch;
                    int32_t index = 0;
                    // Both arguments are converted before Add runs, so a bad index leaves the
                    // collection unchanged.
                    if (HResult hr = ArgInt32(args, 1, 0, &index); Failed(hr)) return hr;
                    s.Add(*text, index);
                    return kOk;
                  })
          .Build();
  return &table;
}

}  // namespace quor
