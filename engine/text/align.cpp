#include "engine/text/align.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/text/internal/align_chars.h"
#include "engine/text/internal/align_scan.h"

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

void BigramIds::clear() {
  std::fill(ids_.begin(), ids_.end(), 0);
  count_ = 0;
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

namespace {

// The similarity key of normalised text into `key` (cleared first).
void key_of(std::string_view text, std::u32string& key) {
  key.clear();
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
}

}  // namespace

std::u32string similarity_key(std::string_view line, std::span<const ByteRange> masks,
                              const Normalizer& normalizer) {
  KeyBuffer buffer;
  std::u32string key;
  key_of(normalizer.normalize_masked(line, masks, buffer), key);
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


// Ids 0 to 16,383 are the ASCII bigrams.
constexpr std::uint32_t kAsciiSlots = 128 * 128;

// The common count of a profile (`ids`, `counts`, n entries) with the line
// whose counts are spread in `dense`: the sum of the smaller counts. This
// runs once per cell of the matching table, the bulk of aligning a large
// hunk, so machines with AVX2 fetch eight counts at a time.
std::uint64_t common_plain(const std::uint16_t* dense, const std::uint32_t* ids,
                           const std::uint16_t* counts, std::uint32_t n) {
  std::uint64_t common = 0;
  for (std::uint32_t e = 0; e < n; ++e) common += std::min(dense[ids[e]], counts[e]);
  return common;
}

#if defined(__x86_64__)
// `dense` must hold one readable entry past the largest id: the gather reads
// 32 bits at each id's entry and keeps the low 16.
__attribute__((target("avx2"))) std::uint64_t common_avx2(const std::uint16_t* dense,
                                                          const std::uint32_t* ids,
                                                          const std::uint16_t* counts,
                                                          std::uint32_t n) {
  __m256i sum = _mm256_setzero_si256();
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  std::uint32_t e = 0;
  for (; e + 8 <= n; e += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + e));
    const __m256i got = _mm256_and_si256(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(dense), at, 2), low);
    const __m256i have =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + e)));
    sum = _mm256_add_epi32(sum, _mm256_min_epu32(got, have));
  }
  // At most 1,023 entries of at most 1,023 each: no lane overflows.
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(half)) +
         common_plain(dense, ids + e, counts + e, n - e);
}
#endif

using CommonFn = std::uint64_t (*)(const std::uint16_t*, const std::uint32_t*,
                                   const std::uint16_t*, std::uint32_t);

CommonFn common_fn() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return common_avx2;
#endif
  return common_plain;
}

// A run of ASCII characters other than white space inside a similarity key:
// the ids of its bigrams, (bytes[k - 1], bytes[k]) as bytes[k - 1] * 128 +
// bytes[k], for k from `from` up to the first byte that ends the run or
// `stop`; bytes[from - 1] must be an ASCII character of the key. Returns
// where the run ended. `out` must have room for 32 ids past the run: the
// vector form writes whole blocks.
bool ends_run(std::uint32_t b) { return b >= 0x80 || b == 0x20 || b - 0x09 <= 0x04; }

std::size_t ascii_run_plain(const unsigned char* bytes, std::size_t from, std::size_t stop,
                            std::uint32_t* out) {
  std::size_t k = from;
  for (; k < stop && !ends_run(bytes[k]); ++k) *out++ = (std::uint32_t{bytes[k - 1]} << 7) | bytes[k];
  return k;
}

#if defined(__x86_64__)
// Sixteen bytes at a time: most lines of source text are long runs of
// identifier and operator characters.
__attribute__((target("avx2"))) std::size_t ascii_run_avx2(const unsigned char* bytes,
                                                           std::size_t from, std::size_t stop,
                                                           std::uint32_t* out) {
  std::size_t k = from;
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8(0x09);
  const __m128i four = _mm_set1_epi8(0x04);
  while (k + 16 <= stop) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k - 1));
    // Bytes 0x09..0x0D: (b - 9) <= 4 unsigned, as min(b - 9, 4) == b - 9.
    const __m128i shifted = _mm_sub_epi8(cur, tab);
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(shifted, four), shifted);
    const __m128i stops = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(cur, space)), cur);
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(stops));
    const __m256i low = _mm256_or_si256(_mm256_slli_epi32(_mm256_cvtepu8_epi32(before), 7),
                                        _mm256_cvtepu8_epi32(cur));
    const __m256i high =
        _mm256_or_si256(_mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(before, 8)), 7),
                        _mm256_cvtepu8_epi32(_mm_srli_si128(cur, 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), high);
    if (mask != 0) return k + static_cast<std::size_t>(__builtin_ctz(mask));
    k += 16;
    out += 16;
  }
  return ascii_run_plain(bytes, k, stop, out);
}
#endif

using AsciiRunFn = std::size_t (*)(const unsigned char*, std::size_t, std::size_t,
                                   std::uint32_t*);

AsciiRunFn ascii_run_fn() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return ascii_run_avx2;
#endif
  return ascii_run_plain;
}

// Kept lines from which the bucket bound is tried.
constexpr std::uint32_t kBoundFrom = 4;

scan::BoundFn bound_fn() {
  static const scan::BoundFn fn = scan::bound_fn();
  return fn;
}

// Friend of Scratch: the code below reaches its storage through this.
struct ScratchAccess {
  static KeyBuffer& buffer(Scratch& s) { return s.buffer_; }

  // The bigram ids of one line's similarity key, in order, repeats included,
  // into `line_ids_`; returns how many (the key's total). An ASCII bigram
  // (a, b) has the id a * 128 + b without any lookup. This is the walk of
  // key_of, taking each bigram as its second code point arrives instead of
  // storing the key; it runs once for every line of every aligned hunk, so
  // runs of ASCII characters other than white space (most of source text)
  // take a short loop of their own.
  static std::uint32_t bigrams_of(Scratch& s, std::string_view line,
                                  std::span<const ByteRange> masks, const Normalizer& normalizer) {
    const std::string_view text = normalizer.normalize_masked(line, masks, s.buffer_);
    // Most lines of source text are short and ASCII: their key cannot be
    // cut and every bigram has its id without a lookup.
    static const scan::AsciiKeyFn ascii_key = scan::ascii_key_fn();
    if (const std::optional<std::uint32_t> n = ascii_key(text, kMaxKeyChars, s.line_ids_.data())) {
      return *n;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const AsciiRunFn ascii_run = ascii_run_fn();
    std::uint32_t* const out = s.line_ids_.data();
    std::uint32_t taken = 0;
    std::uint32_t length = 0;  // code points of the key so far
    char32_t prev = 0;
    bool pending_space = false;
    std::size_t i = 0;
    while (i < size && length < kMaxKeyChars) {
      char32_t c = bytes[i];
      if (c < 0x80) {
        ++i;
        if (ascii_space(c)) {
          pending_space = length > 0;
          continue;
        }
      } else {
        c = chars::next(text, i);
        if (chars::is_space(c)) {
          pending_space = length > 0;
          continue;
        }
      }
      if (pending_space) {
        if (length > 0) out[taken++] = pair_id(s, prev, U' ');
        prev = U' ';
        ++length;
        pending_space = false;
        if (length == kMaxKeyChars) break;
      }
      if (length > 0) out[taken++] = pair_id(s, prev, c);
      prev = c;
      ++length;
      if (prev >= 0x80) continue;
      // The run of ASCII characters other than white space that follows;
      // prev is bytes[i - 1].
      const std::size_t stop = i + std::min<std::size_t>(size - i, kMaxKeyChars - length);
      const std::size_t k = ascii_run(bytes, i, stop, out + taken);
      if (k > i) {
        taken += static_cast<std::uint32_t>(k - i);
        length += static_cast<std::uint32_t>(k - i);
        prev = bytes[k - 1];
        i = k;
      }
    }
    if (length == 1) out[taken++] = id_of(s, std::uint64_t{prev} | (std::uint64_t{1} << 63));
    return taken;
  }

  static bool ascii_space(std::uint32_t c) { return c == 0x20 || (c - 0x09) <= 0x04; }

  // A key's ids and the block the vector run may write past them.
  static constexpr std::size_t kLineIds = kMaxKeyChars + 32;

  static std::uint32_t pair_id(Scratch& s, char32_t a, char32_t b) {
    return (a | b) < 0x80 ? (a << 7) | b : id_of(s, (std::uint64_t{a} << 21) + b);
  }

  // Spreads the `n` ids of `line_ids_` into `counts_` (indexed by id).
  static void spread(Scratch& s, std::uint32_t n) {
    std::uint16_t* counts = s.counts_.data();
    const std::uint32_t* ids = s.line_ids_.data();
    for (std::uint32_t k = 0; k < n; ++k) ++counts[ids[k]];
  }

  static void clear_spread(Scratch& s, std::uint32_t n) {
    std::uint16_t* counts = s.counts_.data();
    const std::uint32_t* ids = s.line_ids_.data();
    for (std::uint32_t k = 0; k < n; ++k) counts[ids[k]] = 0;
  }

  // Any other value: the ids after the ASCII slots, in order of arrival.
  static std::uint32_t id_of(Scratch& s, std::uint64_t value) {
    const std::uint32_t id = kAsciiSlots + s.wide_ids_.id(value);
    // One spare entry past every id: the vector scan reads counts in pairs.
    if (s.counts_.size() <= std::size_t{id} + 1) s.counts_.resize(std::size_t{id} * 2 + 2, 0);
    return id;
  }

  // Keeps the profiles of `lines` (those not ignorable; an ignorable one is
  // kept empty) in the flat arrays: ids and counts of line k are
  // [first_[k], first_[k + 1]).
  // With `buckets`, also their bucket counts, kBuckets bytes a line in
  // `kept_buckets_` (a capped bucket stays a bound while the other line's
  // bucket is not capped too).
  static void keep_profiles(Scratch& s, std::span<const std::string_view> lines, MaskView masks,
                            const Normalizer& normalizer, std::span<const std::uint8_t> ignorable,
                            bool buckets) {
    s.entry_ids_.clear();
    s.entry_counts_.clear();
    s.totals_.clear();
    s.first_.assign(1, 0);
    if (buckets) s.kept_buckets_.assign(lines.size() * scan::kBuckets, 0);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      std::uint32_t total = 0;
      if (ignorable[k] == 0) {
        total = bigrams_of(s, lines[k], masks.at(static_cast<std::uint32_t>(k)), normalizer);
        if (buckets) {
          std::uint8_t* line_buckets = s.kept_buckets_.data() + k * scan::kBuckets;
          scan::fill_buckets(s.line_ids_.data(), total, line_buckets);
        }
        spread(s, total);
        // Each id once, in order of first occurrence: the bag without a sort.
        std::uint16_t* counts = s.counts_.data();
        for (std::uint32_t e = 0; e < total; ++e) {
          const std::uint32_t id = s.line_ids_[e];
          if (counts[id] == 0) continue;
          s.entry_ids_.push_back(id);
          s.entry_counts_.push_back(counts[id]);
          counts[id] = 0;
        }
      }
      s.totals_.push_back(total);
      s.first_.push_back(static_cast<std::uint32_t>(s.entry_ids_.size()));
    }
  }

  // Similarity pairs of the hunk as (left, right), ascending: the
  // maximum-weight monotone matching over the profile similarities. The
  // matrix is never held. The profiles of the side with fewer lines are
  // kept; each line of the other side in turn has its counts spread into a
  // dense array by bigram id (`counts_`), every kept profile is scored
  // against it, and the table's row (left streamed) or column (right
  // streamed) for that line is filled at once. Similarity is symmetric and
  // every cell sees the same neighbours in either order, so the table is
  // the same; the scratch holds at most 500 lines' profiles whatever the
  // hunk's shape.
  static std::vector<std::pair<std::uint32_t, std::uint32_t>> similar_pairs(
      std::span<const std::string_view> left, std::span<const std::string_view> right,
      MaskView left_masks, MaskView right_masks, const Normalizer& normalizer,
      std::span<const std::uint8_t> left_ignorable, std::span<const std::uint8_t> right_ignorable,
      Scratch& s) {
    const auto n = static_cast<std::uint32_t>(left.size());
    const auto m = static_cast<std::uint32_t>(right.size());
    const bool stream_left = n > m;
    if (s.counts_.size() < kAsciiSlots + 1) s.counts_.assign(kAsciiSlots + 1, 0);
    if (s.line_ids_.size() < kLineIds) s.line_ids_.resize(kLineIds);
    // The bound costs a pass over each line's ids; it pays once a streamed
    // line meets a few kept ones.
    const std::uint32_t kept_lines = stream_left ? m : n;
    const scan::BoundFn bound = kept_lines >= kBoundFrom ? bound_fn() : nullptr;
    if (stream_left) {
      keep_profiles(s, right, right_masks, normalizer, right_ignorable, bound != nullptr);
    } else {
      keep_profiles(s, left, left_masks, normalizer, left_ignorable, bound != nullptr);
    }
    if (bound != nullptr) s.line_buckets_.resize(scan::kBuckets);
    const std::span<const std::string_view> streamed = stream_left ? left : right;
    const MaskView streamed_masks = stream_left ? left_masks : right_masks;
    const std::span<const std::uint8_t> streamed_ignorable =
        stream_left ? left_ignorable : right_ignorable;
    const std::span<const std::uint8_t> kept_ignorable =
        stream_left ? right_ignorable : left_ignorable;
    const auto kept_count = static_cast<std::uint32_t>(stream_left ? m : n);

    // D has (n + 1) x (m + 1) cells; its values stay below 500 * 65,536 since
    // a matching holds at most min(n, m) <= 500 pairs under the cell cap.
    // Row 0 and column 0 are 0; every other cell is written before it is read.
    const std::size_t width = std::size_t{m} + 1;
    const std::size_t cells = (std::size_t{n} + 1) * width;
    if (s.table_.size() < cells) s.table_.resize(cells);
    std::uint32_t* d = s.table_.data();
    std::fill(d, d + width, 0);
    for (std::uint32_t i = 1; i <= n; ++i) d[i * width] = 0;

    const CommonFn common_of = common_fn();
    for (std::uint32_t t = 0; t < streamed.size(); ++t) {
      const bool skip = streamed_ignorable[t] != 0;
      std::uint32_t total = 0;
      bool bounded = false;
      // The line's counts are spread into `counts_` when a cell first needs
      // its exact common count: where the bound settles every cell of the
      // row, never.
      bool spread_out = false;
      if (!skip) {
        total = bigrams_of(s, streamed[t], streamed_masks.at(t), normalizer);
        if (bound != nullptr) {
          bounded = !scan::fill_buckets(s.line_ids_.data(), total, s.line_buckets_.data());
        }
      }
      const std::uint8_t* line_buckets = s.line_buckets_.data();
      const std::uint8_t* kept_buckets = s.kept_buckets_.data();
      const std::uint16_t* dense = s.counts_.data();
      const std::uint32_t* ids = s.entry_ids_.data();
      const std::uint16_t* counts = s.entry_counts_.data();
      const std::uint32_t* first = s.first_.data();
      const std::uint32_t* totals = s.totals_.data();
      // Similarity of streamed line t with kept line k: Profile::similarity
      // written out, as it runs once per cell.
      const auto similarity = [&](std::uint32_t k) -> std::uint32_t {
        if (skip || kept_ignorable[k] != 0) return 0;
        const std::uint32_t other = totals[k];
        const std::uint64_t both = std::uint64_t{total} + other;
        if (both == 0) return kSimilarityOne;
        if (5 * std::uint64_t{std::min(total, other)} < both) return 0;
        // Most pairs of lines in a rewritten stretch share too few bigrams
        // even by bucket: the exact count is not needed to know that.
        if (bounded &&
            5 * std::uint64_t{bound(kept_buckets + std::size_t{k} * scan::kBuckets, line_buckets)} <
                both) {
          return 0;
        }
        if (!spread_out) {
          spread(s, total);
          spread_out = true;
        }
        const std::uint64_t common =
            common_of(dense, ids + first[k], counts + first[k], first[k + 1] - first[k]);
        if (5 * common < both) return 0;
        return static_cast<std::uint32_t>(common * 131'072 / both);
      };
      if (stream_left) {
        std::uint32_t* row = d + (t + 1) * width;
        const std::uint32_t* up = row - width;
        for (std::uint32_t j = 1; j <= m; ++j) {
          const std::uint32_t sim = similarity(j - 1);
          const std::uint32_t diagonal = sim > 0 ? up[j - 1] + sim : 0;
          row[j] = std::max({up[j], row[j - 1], diagonal});
        }
      } else {
        const std::uint32_t j = t + 1;
        for (std::uint32_t i = 1; i <= kept_count; ++i) {
          const std::uint32_t sim = similarity(i - 1);
          std::uint32_t* cell = d + i * width + j;
          const std::uint32_t diagonal = sim > 0 ? cell[-static_cast<std::ptrdiff_t>(width) - 1] + sim : 0;
          *cell = std::max({cell[-static_cast<std::ptrdiff_t>(width)], cell[-1], diagonal});
        }
      }
      if (spread_out) clear_spread(s, total);
    }
    if (s.wide_ids_.size() > 0) s.wide_ids_.clear();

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
};


std::vector<Row> align(lines::LineSeq left, lines::LineSeq right, MaskView left_masks,
                       MaskView right_masks, const Normalizer& normalizer, bool use_similarity) {
  Scratch scratch;
  return align(left, right, left_masks, right_masks, normalizer, use_similarity, scratch);
}

std::vector<Row> align(lines::LineSeq left, lines::LineSeq right, MaskView left_masks,
                       MaskView right_masks, const Normalizer& normalizer, bool use_similarity,
                       Scratch& scratch) {
  const auto n = static_cast<std::uint32_t>(left.size());
  const auto m = static_cast<std::uint32_t>(right.size());
  KeyBuffer& buffer = ScratchAccess::buffer(scratch);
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
    // Lines of a list are seen through views here; so few (at most one more
    // than the cells) that they cost nothing to hold.
    std::vector<std::string_view> left_store;
    std::vector<std::string_view> right_store;
    const auto views = [](lines::LineSeq seq, std::vector<std::string_view>& store) {
      if (const auto held = seq.views()) return *held;
      store.assign(seq.begin(), seq.end());
      return std::span<const std::string_view>(store);
    };
    pairs = ScratchAccess::similar_pairs(views(left, left_store), views(right, right_store),
                                         left_masks, right_masks, normalizer, left_ignorable,
                                         right_ignorable, scratch);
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
