#include "app/models/merge/syntax_highlight_state.h"

#include <algorithm>
#include <utility>

namespace tarvel::models {

void SyntaxHighlightState::noteEdit(std::int64_t start, std::int64_t removed,
                                    std::int64_t inserted) {
  ++version_;
  edits_.push_back({version_, start, removed, inserted});
  if (edits_.size() > kMaxEdits) {
    floor_ = edits_.front().version;
    edits_.pop_front();
    // The data predates an edit that is no longer remembered, so its lines
    // can no longer be mapped to the current text.
    if (snapshot_ && snapshot_->version < floor_) {
      snapshot_.reset();
      decoded_.clear();
      decodedRuns_ = 0;
    }
  }
}

bool SyntaxHighlightState::install(std::uint64_t version, api::Bytes lineStarts,
                                   api::Bytes tokens) {
  if (version > version_ || version < floor_) return false;
  if (snapshot_ && snapshot_->version > version) return false;
  snapshot_ = Snapshot{version, std::move(lineStarts), std::move(tokens)};
  decoded_.clear();
  decodedRuns_ = 0;
  // The data already includes every edit up to its version.
  while (!edits_.empty() && edits_.front().version <= version) edits_.pop_front();
  return true;
}

SyntaxRuns SyntaxHighlightState::tokens(std::int64_t line) const {
  if (!snapshot_ || line < 0) return {};
  std::int64_t mapped = line;
  for (auto it = edits_.rbegin(); it != edits_.rend(); ++it) {
    // An edit that kept the line count leaves its lines their old runs.
    if (it->removed == it->inserted) continue;
    if (mapped >= it->start + it->inserted) {
      mapped += it->removed - it->inserted;
    } else if (mapped >= it->start) {
      return {};  // a new line: no runs until newer data arrives
    }
  }
  const auto entries = static_cast<std::int64_t>(snapshot_->lineStarts.size() / 4);
  if (mapped < 0 || mapped >= entries - 1) return {};
  if (const auto found = decoded_.find(mapped); found != decoded_.end()) return found->second;
  const std::uint32_t a = snapshot_->lineStarts.u32(static_cast<std::size_t>(mapped) * 4);
  const std::uint32_t b = snapshot_->lineStarts.u32(static_cast<std::size_t>(mapped + 1) * 4);
  if (a >= b || snapshot_->tokens.size() / 8 < b) return {};
  std::vector<SyntaxToken> out;
  out.reserve(b - a);
  for (std::uint32_t t = a; t < b; ++t) {
    const std::uint32_t start = snapshot_->tokens.u32(std::size_t{t} * 8);
    const std::uint32_t word = snapshot_->tokens.u32(std::size_t{t} * 8 + 4);
    out.push_back({start, word >> 4, static_cast<std::uint8_t>(word & 0xF)});
  }
  if (decoded_.size() >= kDecodedLines || decodedRuns_ + out.size() > kDecodedRunBudget) {
    decoded_.clear();
    decodedRuns_ = 0;
  }
  decodedRuns_ += out.size();
  return decoded_.emplace(mapped, SyntaxRuns(std::move(out))).first->second;
}

void SyntaxHighlightState::invalidate() noexcept {
  snapshot_.reset();
  decoded_.clear();
  decodedRuns_ = 0;
  edits_.clear();
  floor_ = version_;
}

}  // namespace tarvel::models
