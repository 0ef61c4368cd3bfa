#include "engine-interface/api/internal/line_store.h"

#include <algorithm>
#include <functional>

namespace tarvel::api::internal {

namespace {

bool inside(const LineStore::Owner& owner, std::string_view line) {
  // Compared as addresses of one buffer or unrelated ones: std::less gives a
  // total order over pointers either way.
  const std::less<const char*> less;
  return !less(line.data(), owner.begin) && !less(owner.begin + owner.size, line.data() + line.size());
}

}  // namespace

std::shared_ptr<const LineStore> LineStore::single_empty_line() {
  auto store = std::make_shared<LineStore>();
  store->lines_.emplace_back();
  return store;
}

std::shared_ptr<const LineStore> LineStore::over(std::vector<std::string_view> lines,
                                                 Owner owner) {
  auto store = std::make_shared<LineStore>();
  store->lines_ = std::move(lines);
  if (owner.keep) store->owners_.push_back(std::move(owner));
  return store;
}

std::shared_ptr<const LineStore> LineStore::replaced(std::size_t start, std::size_t remove,
                                                     std::span<const std::string> inserted) const {
  auto store = std::make_shared<LineStore>();
  store->lines_.reserve(lines_.size() - remove + inserted.size());
  store->lines_.insert(store->lines_.end(), lines_.begin(),
                       lines_.begin() + static_cast<std::ptrdiff_t>(start));

  std::size_t bytes = 0;
  for (const std::string& line : inserted) bytes += line.size();
  std::shared_ptr<std::string> buffer;
  if (bytes > 0) {
    buffer = std::make_shared<std::string>();
    buffer->reserve(bytes);
    for (const std::string& line : inserted) buffer->append(line);
  }
  std::size_t offset = 0;
  for (const std::string& line : inserted) {
    store->lines_.emplace_back(buffer ? std::string_view(*buffer).substr(offset, line.size())
                                      : std::string_view());
    offset += line.size();
  }
  store->lines_.insert(store->lines_.end(),
                       lines_.begin() + static_cast<std::ptrdiff_t>(start + remove), lines_.end());

  store->owners_ = owners_;
  if (buffer) {
    const char* begin = buffer->data();
    store->owners_.push_back(Owner{std::move(buffer), begin, bytes});
  }
  if (store->owners_.size() > kMaxOwners) store->compact();
  return store;
}

void LineStore::compact() {
  const auto largest = std::max_element(
      owners_.begin(), owners_.end(),
      [](const Owner& a, const Owner& b) { return a.size < b.size; });
  Owner kept = *largest;
  std::size_t bytes = 0;
  for (const std::string_view line : lines_) {
    if (!line.empty() && !inside(kept, line)) bytes += line.size();
  }
  auto merged = std::make_shared<std::string>();
  merged->reserve(bytes);
  for (std::string_view& line : lines_) {
    if (line.empty() || inside(kept, line)) continue;
    const std::size_t at = merged->size();
    merged->append(line);
    line = std::string_view(merged->data() + at, line.size());
  }
  owners_.clear();
  owners_.push_back(std::move(kept));
  if (bytes > 0) {
    const char* begin = merged->data();
    owners_.push_back(Owner{std::move(merged), begin, bytes});
  }
}

}  // namespace tarvel::api::internal
