// A highlight sink that writes the event stream as text, so stream tests read
// like the source they highlight: "<keyword>int</> x;". It also checks the
// stream's invariants as it goes (contiguous source runs, balanced nesting).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/syntax/highlighter.h"

namespace tarvel_core::syntax::testing {

class RecordingSink : public HighlightSink {
 public:
  RecordingSink(std::string_view source, std::span<const std::string_view> names)
      : source_(source), names_(names) {}

  void highlight_start(std::uint32_t h) override {
    ++depth_;
    text_ += "<";
    text_ += h < names_.size() ? std::string(names_[h]) : "#" + std::to_string(h);
    text_ += ">";
  }
  void source(std::uint32_t start, std::uint32_t end) override {
    EXPECT_EQ(start, covered_) << "source runs must be contiguous";
    EXPECT_LT(start, end) << "source runs are never empty";
    EXPECT_LE(end, source_.size());
    covered_ = end;
    text_ += source_.substr(start, end - start);
  }
  void highlight_end() override {
    EXPECT_GT(depth_, 0) << "end without start";
    --depth_;
    text_ += "</>";
  }

  // The recording; checks that the whole text was covered and every
  // highlight closed.
  const std::string& finish() {
    EXPECT_EQ(covered_, source_.size()) << "source not fully covered";
    EXPECT_EQ(depth_, 0) << "unclosed highlights";
    return text_;
  }

 private:
  std::string_view source_;
  std::span<const std::string_view> names_;
  std::string text_;
  std::uint32_t covered_ = 0;
  int depth_ = 0;
};

}  // namespace tarvel_core::syntax::testing
