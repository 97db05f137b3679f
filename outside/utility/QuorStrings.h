// An ordered collection of texts (IQuorStrings). With a Delimiter set, Add splits the text
// at it into items and All joins the items with it; with none, Add stores the text whole.
#pragma once

#include <string>
#include <vector>

#include "outside/OutsideExport.h"
#include "platform/Dispatch.h"

namespace quor {

inline constexpr const char* kQuorStringsClassId = "{E9D55102-9683-11D2-BA68-0040053687FE}";
inline constexpr const char* kQuorStringsProgId = "Quor.QuorStrings";

class QUOR_OUTSIDE_API QuorStrings : public DispatchObject {
 public:
  // Items are numbered from 1, as the automation interface counts.
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Empty text for an index out of range.
  std::string Item(int32_t index) const;
  HResult SetItem(int32_t index, std::string value);
  const std::string& Delimiter() const { return delimiter_; }
  void SetDelimiter(std::string delimiter) { delimiter_ = std::move(delimiter); }
  std::string All() const;
  // Adds the text (split at Delimiter when one is set) before position index (1-based);
  // index 0 or past the end appends.
  void Add(const std::string& text, int32_t index = 0);
  // 1-based index of the first item after startAfter that contains subString; 0 if none.
  int32_t Find(const std::string& subString, int32_t startAfter = 0) const;
  HResult Remove(int32_t index);
  void Clear() { items_.clear(); }
  const std::vector<std::string>& items() const { return items_; }

 protected:
  const MemberTable* Members() const override;

 private:
  std::vector<std::string> items_;
  std::string delimiter_;
};

}  // namespace quor
