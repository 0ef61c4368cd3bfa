// Turns the single progress count that plan execution reports into the
// number of the item being worked on and the bytes done so far. Execution
// counts each finished item as its bytes plus one, so that items without
// bytes still move the count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine-interface/api/records.h"

namespace tarvel::models {

struct PlanProgress {
  struct Position {
    int index = 0;            // 1-based number of the item in progress; 0 when none is selected
    std::uint64_t bytes = 0;  // bytes done, at most `bytesTotal`
    friend bool operator==(const Position&, const Position&) = default;
  };

  // Running totals with one entry more than there are selected items: entry
  // k is the sum over the first k selected items (plan order) of bytes + 1.
  std::vector<std::uint64_t> prefix{0};
  std::uint64_t bytesTotal = 0;  // bytes of the selected items

  PlanProgress() = default;
  // Selected ids that no item carries are ignored; items sharing a selected
  // id all count.
  PlanProgress(const std::vector<api::PlanItem>& items, const std::vector<std::uint32_t>& selected);

  std::size_t count() const { return prefix.size() - 1; }
  Position position(std::uint64_t done) const;
};

}  // namespace tarvel::models
