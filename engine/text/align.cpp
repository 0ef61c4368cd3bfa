#include "engine/text/align.h"

#include <algorithm>

#include "engine/text/internal/align_chars.h"

namespace tarvel_core::text::align {

namespace {

std::size_t slot_of(std::uint64_t value, std::size_t mask) {
  return static_cast<std::size_t>((value * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

}  // namespace

void BigramIds::grow() {
  const std::size_t size = ids_.empty() ? 64 : ids_.size() * 2;
  std::vector<std::uint64_t> values(size);
  std::vector<std::uint32_t> ids(size, 0);
  for (std::size_t s = 0; s < ids_.size(); ++s) {
    if (ids_[s] == 0) continue;
    std::size_t t = slot_of(values_[s], size - 1);
    while (ids[t] != 0) t = (t + 1) & (size - 1);
    values[t] = values_[s];
    ids[t] = ids_[s];
  }
  values_ = std::move(values);
  ids_ = std::move(ids);
}

std::uint32_t BigramIds::id(std::uint64_t value) {
  if ((std::size_t{count_} + 1) * 2 > ids_.size()) grow();
  const std::size_t mask = ids_.size() - 1;
  for (std::size_t s = slot_of(value, mask);; s = (s + 1) & mask) {
    if (ids_[s] == 0) {
      values_[s] = value;
      ids_[s] = ++count_;
      return count_ - 1;
    }
    if (values_[s] == value) return ids_[s] - 1;
  }
}

Profile Profile::make(std::u32string_view key, BigramIds& ids) {
  Profile p;
  std::vector<std::uint32_t> taken;
  if (key.size() == 1) {
    taken.push_back(ids.id(std::uint64_t{key[0]} | (std::uint64_t{1} << 63)));
  } else if (key.size() >= 2) {
    taken.reserve(key.size() - 1);
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      taken.push_back(ids.id((std::uint64_t{key[i]} << 21) + key[i + 1]));
    }
  }
  p.total = static_cast<std::uint32_t>(taken.size());
  std::sort(taken.begin(), taken.end());
  for (const std::uint32_t id : taken) {
    if (!p.entries.empty() && p.entries.back().first == id) {
      ++p.entries.back().second;
    } else {
      p.entries.emplace_back(id, 1);
    }
  }
  return p;
}

namespace {

// The threshold and the result formula, from the two totals and the common
// count; `common` is only asked for when the totals allow a match.
template <class Common>
std::uint32_t dice(std::uint32_t k, std::uint32_t l, Common&& common) {
  const std::uint64_t m = std::uint64_t{k} + l;
  if (m == 0) return kSimilarityOne;
  // One profile is less than a quarter of the other: Dice cannot reach 0.4.
  if (5 * std::uint64_t{std::min(k, l)} < m) return 0;
  const std::uint64_t c = common();
  if (5 * c < m) return 0;
  return static_cast<std::uint32_t>(c * 131'072 / m);
}

}  // namespace

std::uint32_t Profile::similarity(const Profile& a, const Profile& b) {
  return dice(a.total, b.total, [&] {
    std::uint64_t common = 0;
    auto ia = a.entries.begin();
    for (const auto& [id, count] : b.entries) {
      while (ia != a.entries.end() && ia->first < id) ++ia;
      if (ia != a.entries.end() && ia->first == id) common += std::min(ia->second, count);
    }
    return common;
  });
}

namespace {

std::vector<std::uint64_t> sorted_bigrams(std::u32string_view key) {
  std::vector<std::uint64_t> v;
  if (key.size() == 1) {
    v.push_back(std::uint64_t{key[0]} | (std::uint64_t{1} << 63));
  } else if (key.size() >= 2) {
    v.reserve(key.size() - 1);
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      v.push_back((std::uint64_t{key[i]} << 21) + key[i + 1]);
    }
  }
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

std::uint32_t key_similarity(std::u32string_view a, std::u32string_view b) {
  const std::vector<std::uint64_t> va = sorted_bigrams(a);
  const std::vector<std::uint64_t> vb = sorted_bigrams(b);
  return dice(static_cast<std::uint32_t>(va.size()), static_cast<std::uint32_t>(vb.size()), [&] {
    // Equal values pair one to one: the sum over values of the smaller count.
    std::uint64_t common = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < va.size() && j < vb.size()) {
      if (va[i] < vb[j]) {
        ++i;
      } else if (vb[j] < va[i]) {
        ++j;
      } else {
        ++common, ++i, ++j;
      }
    }
    return common;
  });
}

std::u32string similarity_key(std::string_view line, std::span<const ByteRange> masks,
                              const Normalizer& normalizer) {
  KeyBuffer buffer;
  const std::string_view text = normalizer.normalize_masked(line, masks, buffer);
  std::u32string key;
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size() && key.size() < kMaxKeyChars) {
    const char32_t c = chars::next(text, i);
    if (chars::is_space(c)) {
      pending_space = !key.empty();
      continue;
    }
    if (pending_space) {
      key.push_back(U' ');
      pending_space = false;
      if (key.size() == kMaxKeyChars) break;
    }
    key.push_back(c);
  }
  return key;
}

void fill_gap(std::vector<Row>& rows, std::uint32_t l, std::uint32_t l_end, std::uint32_t r,
              std::uint32_t r_end, std::span<const std::uint8_t> left_ignorable,
              std::span<const std::uint8_t> right_ignorable,
              const std::function<bool(std::uint32_t, std::uint32_t)>& equal) {
  std::uint32_t left_count = 0;
  std::uint32_t right_count = 0;
  for (std::uint32_t i = l; i < l_end; ++i) left_count += left_ignorable[i] == 0;
  for (std::uint32_t j = r; j < r_end; ++j) right_count += right_ignorable[j] == 0;
  std::uint32_t k = std::min(left_count, right_count);
  std::uint32_t i = l;
  std::uint32_t j = r;
  while (i < l_end || j < r_end) {
    if (i >= l_end) {
      rows.push_back(Row::right_only(j++));
    } else if (left_ignorable[i] == 0) {
      if (j >= r_end) {
        rows.push_back(Row::left_only(i++));
      } else if (right_ignorable[j] != 0) {
        rows.push_back(Row::right_only(j++));
      } else if (k > 0) {
        rows.push_back(Row::pair(i++, j++));
        --k;
      } else {
        rows.push_back(Row::left_only(i++));
      }
    } else if (j < r_end && right_ignorable[j] != 0 && equal(i, j)) {
      rows.push_back(Row::pair(i++, j++));
    } else {
      rows.push_back(Row::left_only(i++));
    }
  }
}

namespace {

// Similarity pairs of the hunk as (left, right), ascending: the maximum-weight
// monotone matching over the profile similarities. The matrix is never held:
// each left line's counts are spread into a dense array by bigram id, every
// right profile is scored against it, and the table row is filled at once.
std::vector<std::pair<std::uint32_t, std::uint32_t>> similar_pairs(
    std::span<const std::string_view> left, std::span<const std::string_view> right,
    MaskView left_masks, MaskView right_masks, const Normalizer& normalizer,
    std::span<const std::uint8_t> left_ignorable, std::span<const std::uint8_t> right_ignorable) {
  const auto n = static_cast<std::uint32_t>(left.size());
  const auto m = static_cast<std::uint32_t>(right.size());
  BigramIds ids;
  std::vector<Profile> lp(n);
  std::vector<Profile> rp(m);
  for (std::uint32_t i = 0; i < n; ++i) {
    lp[i] = Profile::make(similarity_key(left[i], left_masks.at(i), normalizer), ids);
  }
  for (std::uint32_t j = 0; j < m; ++j) {
    rp[j] = Profile::make(similarity_key(right[j], right_masks.at(j), normalizer), ids);
  }

  // D has (n + 1) x (m + 1) cells; its values stay below 500 * 65,536 since
  // a matching holds at most min(n, m) <= 500 pairs under the cell cap.
  const std::size_t width = std::size_t{m} + 1;
  std::vector<std::uint32_t> d((std::size_t{n} + 1) * width, 0);
  std::vector<std::uint32_t> dense(ids.size(), 0);
  for (std::uint32_t i = 1; i <= n; ++i) {
    const Profile& a = lp[i - 1];
    const bool skip_row = left_ignorable[i - 1] != 0;
    if (!skip_row) {
      for (const auto& [id, count] : a.entries) dense[id] = count;
    }
    std::uint32_t* row = &d[i * width];
    const std::uint32_t* up = &d[(i - 1) * width];
    for (std::uint32_t j = 1; j <= m; ++j) {
      std::uint32_t s = 0;
      if (!skip_row && right_ignorable[j - 1] == 0) {
        const Profile& b = rp[j - 1];
        s = dice(a.total, b.total, [&] {
          std::uint64_t common = 0;
          for (const auto& [id, count] : b.entries) common += std::min(dense[id], count);
          return common;
        });
      }
      const std::uint32_t diagonal = s > 0 ? up[j - 1] + s : 0;
      row[j] = std::max({up[j], row[j - 1], diagonal});
    }
    if (!skip_row) {
      for (const auto& [id, count] : a.entries) dense[id] = 0;
    }
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::uint32_t i = n;
  std::uint32_t j = m;
  while (i > 0 && j > 0) {
    const std::uint32_t here = d[i * width + j];
    if (here == d[i * width + j - 1]) {
      --j;
    } else if (here == d[(i - 1) * width + j]) {
      --i;
    } else {
      pairs.emplace_back(i - 1, j - 1);
      --i;
      --j;
    }
  }
  std::reverse(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace

std::vector<Row> align(std::span<const std::string_view> left,
                       std::span<const std::string_view> right, MaskView left_masks,
                       MaskView right_masks, const Normalizer& normalizer, bool use_similarity) {
  const auto n = static_cast<std::uint32_t>(left.size());
  const auto m = static_cast<std::uint32_t>(right.size());
  KeyBuffer buffer;
  std::vector<std::uint8_t> left_ignorable(n);
  std::vector<std::uint8_t> right_ignorable(m);
  for (std::uint32_t i = 0; i < n; ++i) {
    left_ignorable[i] = normalizer.ignorable(left[i], left_masks.at(i), buffer) ? 1 : 0;
  }
  for (std::uint32_t j = 0; j < m; ++j) {
    right_ignorable[j] = normalizer.ignorable(right[j], right_masks.at(j), buffer) ? 1 : 0;
  }
  // Only ignorable lines are ever tested, and only against each other.
  const auto equal = [&](std::uint32_t i, std::uint32_t j) {
    const std::string a = normalizer.key_masked(left[i], left_masks.at(i));
    return a == normalizer.normalize_masked(right[j], right_masks.at(j), buffer);
  };

  std::vector<Row> rows;
  rows.reserve(std::size_t{n} + m);
  const std::uint64_t cells = std::uint64_t{n} * m;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  if (use_similarity && cells >= 2 && cells <= kMaxSimilarityCells) {
    pairs = similar_pairs(left, right, left_masks, right_masks, normalizer, left_ignorable,
                          right_ignorable);
  }
  std::uint32_t ci = 0;
  std::uint32_t cj = 0;
  for (const auto& [p, q] : pairs) {
    fill_gap(rows, ci, p, cj, q, left_ignorable, right_ignorable, equal);
    rows.push_back(Row::pair(p, q));
    ci = p + 1;
    cj = q + 1;
  }
  fill_gap(rows, ci, n, cj, m, left_ignorable, right_ignorable, equal);
  return rows;
}

std::int32_t indent(std::string_view text) {
  std::int32_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = chars::next(text, i);
    if (c == U' ') {
      width += 1;
    } else if (c == U'\t') {
      width += 8 - width % 8;
    } else if (!chars::is_space(c)) {
      return width;
    }
    // Past 199 the exact width no longer matters to any comparison.
    if (width > 199) return 200;
  }
  return -1;
}

}  // namespace tarvel_core::text::align
