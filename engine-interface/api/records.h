// The records and enumerations of the engine interface: every value that
// crosses between the application and the engine, defined once.
//
// Records are plain values: copying one copies every field, except that the
// packed buffers (`Bytes`) are shared, immutable storage, so a copy of a large
// result costs a few reference counts. Nothing in a record refers back to the
// engine object that produced it. Fields are declared in the interface's
// order; equality and hashing are memberwise over every field.
//
// Enumerations list their cases in declaration order; the order is part of
// the interface (case numbers count from 1 where a case is numbered).
//
// The values of the socket server (CliRequest, CliRejection, IpcError) belong
// to its own library, engine-interface/ipc, which the command-line tool links
// without the rest of the interface.
//
// Units: line, row and column numbers and counts are u32 and 0-based unless
// a field says otherwise; byte sizes u64; file times i64 nanoseconds since
// 1970-01-01 UTC; `...Micros` fields u64 microseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine-interface/api/bytes.h"
#include "engine-interface/api/hash.h"

namespace tarvel::api {

// ---------------------------------------------------------------------------
// Enumerations

enum class Side : std::uint8_t { left, right };

// What a save or an export may do to what it finds at its path: replace an
// existing file, or only create a new one. The latter is for a name the save
// panel found free: a file, folder or link another program puts there before
// the write is left alone, and the write fails with ModifiedOnDisk naming it.
enum class WriteMode : std::uint8_t { createOrReplace, createOnly };

// The line ending of one line, with its byte code. Line endings cross as
// bytes (one per line); codes above 3 are refused by the engine.
enum class Eol : std::uint8_t { none = 0, lf = 1, crLf = 2, cr = 3 };

enum class Whitespace : std::uint8_t {
  exact,                  // every difference in white space counts
  ignoreLeading,          // white space at the start of a line does not count
  ignoreTrailing,         // ... at the end of a line
  ignoreLeadingTrailing,  // ... at both ends
  ignoreAll,              // no white space counts
  ignoreAmount,           // run lengths and both ends do not count
};

enum class BlockKind : std::uint8_t { same, unimportant, changed, leftOnly, rightOnly };
// Why the ignore-comments rule could not be applied to one side; then
// neither side uses it, and the comments of both compare as text (every
// comment difference counts):
// over the highlighting limit (kMaxHighlightBytes), its highlighting ran over
// its work budget (the work grew out of proportion to the text), was
// cancelled, or failed.
enum class CommentsAsText : std::uint8_t { overHighlightLimit, budgetSpent, cancelled, failed };
enum class MergeInput : std::uint8_t { left, base, right };
enum class RegionKind : std::uint8_t { unchanged, leftChange, rightChange, bothSame, conflict };
enum class DisplayFilter : std::uint8_t { all, differences, same, orphans };
enum class EntryKind : std::uint8_t { file, dir, symlink, other };
enum class EntryErrorKind : std::uint8_t {
  permissionDenied,
  notFound,
  symlinkCycle,
  invalidName,
  unreadable,
};
enum class ItemStatus : std::uint8_t {
  same,
  unimportant,
  different,
  leftOnly,
  rightOnly,
  pending,
  error,
};
enum class SyncMode : std::uint8_t {
  updateLeftToRight,
  updateRightToLeft,
  updateBoth,
  mirrorLeftToRight,
  mirrorRightToLeft,
};
enum class ActionKind : std::uint8_t { copy, makeDir, trash, rename, touch };
enum class ActionReason : std::uint8_t { orphan, newer, mirror, user };
enum class SkipReason : std::uint8_t { conflict, targetNewer, error, unsupported, incomplete };
enum class IssueKind : std::uint8_t {
  sourceChanged,
  targetChanged,
  targetExists,
  dependencyNotRun,
  noParent,
  insideSource,
  outsideTarget,
  trashUnavailable,
  notDeleted,
  copyFailed,
  mkdirFailed,
  trashFailed,
  deleteFailed,
  renameFailed,
  touchFailed,
  readFailed,
  targetReadOnly,
  other,
};
// The byte codes are the format of `TableCells.statuses`.
enum class CellStatus : std::uint8_t { same = 0, unimportant = 1, changed = 2 };

// Number of cases of each enumeration, for checking values that arrive as
// numbers (every enumeration's cases are 0 to count - 1).
template <class E>
inline constexpr std::uint8_t kCaseCount = 0;
template <> inline constexpr std::uint8_t kCaseCount<Side> = 2;
template <> inline constexpr std::uint8_t kCaseCount<Eol> = 4;
template <> inline constexpr std::uint8_t kCaseCount<Whitespace> = 6;
template <> inline constexpr std::uint8_t kCaseCount<BlockKind> = 5;
template <> inline constexpr std::uint8_t kCaseCount<MergeInput> = 3;
template <> inline constexpr std::uint8_t kCaseCount<RegionKind> = 5;
template <> inline constexpr std::uint8_t kCaseCount<DisplayFilter> = 4;
template <> inline constexpr std::uint8_t kCaseCount<EntryKind> = 4;
template <> inline constexpr std::uint8_t kCaseCount<EntryErrorKind> = 5;
template <> inline constexpr std::uint8_t kCaseCount<ItemStatus> = 7;
template <> inline constexpr std::uint8_t kCaseCount<SyncMode> = 5;
template <> inline constexpr std::uint8_t kCaseCount<ActionKind> = 5;
template <> inline constexpr std::uint8_t kCaseCount<ActionReason> = 4;
template <> inline constexpr std::uint8_t kCaseCount<SkipReason> = 5;
template <> inline constexpr std::uint8_t kCaseCount<IssueKind> = 18;
template <> inline constexpr std::uint8_t kCaseCount<CellStatus> = 3;

template <class E>
constexpr bool is_case(E value) noexcept {
  static_assert(kCaseCount<E> > 0, "not an interface enumeration");
  return static_cast<std::uint8_t>(value) < kCaseCount<E>;
}

// 0 for left, 1 for right.
constexpr std::size_t index(Side side) noexcept { return side == Side::right ? 1 : 0; }
constexpr Side other(Side side) noexcept { return side == Side::left ? Side::right : Side::left; }
// Codes 0 to 3 are their endings; any other byte reads as no line ending.
constexpr Eol eol_from_byte(std::uint8_t byte) noexcept {
  return byte <= 3 ? static_cast<Eol>(byte) : Eol::none;
}

// ---------------------------------------------------------------------------
// Common values

// What a file looked like when the engine read or wrote it.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  static constexpr std::size_t kFieldCount = 5;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The rules of a text, table or folder-by-rules comparison. The default value
// is the exact rule set.
struct TextRules {
  bool ignoreCase = false;
  Whitespace whitespace = Whitespace::exact;
  std::vector<std::string> unimportantRegexes;
  bool ignoreBlankLines = false;
  bool compareEol = false;
  bool ignoreComments = false;

  static constexpr std::size_t kFieldCount = 6;
  friend bool operator==(const TextRules&, const TextRules&) = default;
};

// ---------------------------------------------------------------------------
// Text, merge and syntax values

// One loaded text file. `text` is UTF-8, the lines joined by single LF bytes
// with none after the last; `eols` one `Eol` code per line. A loaded text has
// at least one line: an empty or binary file is one empty line with code 0.
struct LoadedText {
  Bytes text;
  Bytes eols;
  std::string encoding;
  bool hasBom = false;
  bool isBinary = false;
  bool lossy = false;
  bool irreversible = false;
  FileStamp stamp;

  static constexpr std::size_t kFieldCount = 8;
  friend bool operator==(const LoadedText&, const LoadedText&) = default;
};

// One inline difference within a line, decoded from `DiffResult.spans`;
// start and length in UTF-16 code units.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t len = 0;  // below 2^31
  bool important = false;

  static constexpr std::size_t kFieldCount = 3;
  friend bool operator==(const Span&, const Span&) = default;
};

struct DiffBlock {
  BlockKind kind = BlockKind::same;
  std::uint32_t leftStart = 0;
  std::uint32_t leftLen = 0;
  std::uint32_t rightStart = 0;
  std::uint32_t rightLen = 0;
  // A difference the rules do not make unimportant; false for same and
  // unimportant blocks.
  bool important = false;
  // Index of the block's first entry in `DiffResult.pairs`: the number of
  // entries of all earlier blocks (also for blocks without entries).
  std::uint32_t firstPair = 0;

  static constexpr std::size_t kFieldCount = 7;
  friend bool operator==(const DiffBlock&, const DiffBlock&) = default;
};

struct DiffStats {
  std::uint32_t sections = 0;
  std::uint32_t importantSections = 0;
  std::uint32_t changedRows = 0;
  std::uint32_t leftOnlyRows = 0;
  std::uint32_t rightOnlyRows = 0;
  std::uint32_t unimportantRows = 0;
  std::uint32_t totalRows = 0;

  static constexpr std::size_t kFieldCount = 7;
  friend bool operator==(const DiffStats&, const DiffStats&) = default;
};

// The spans of one side of one row: a bounds-checked view of a run of
// `DiffResult.spans` entries. Holds a share of the buffer, so it stays valid
// on its own.
class SpanList {
 public:
  SpanList() = default;
  SpanList(Bytes spans, std::size_t begin, std::size_t end)
      : spans_(std::move(spans)), begin_(begin), end_(end) {}
  std::size_t size() const noexcept { return end_ - begin_; }
  bool empty() const noexcept { return begin_ == end_; }
  Span operator[](std::size_t i) const noexcept;
  std::vector<Span> to_vector() const;

 private:
  Bytes spans_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// One entry of `DiffResult.pairs`, decoded.
struct RowEntry {
  std::optional<std::uint32_t> left;   // the row's left line
  std::optional<std::uint32_t> right;  // the row's right line
  std::uint32_t spanStart = 0;         // index of the row's first left span
  std::uint32_t rightSpanStart = 0;    // index of the row's first right span

  friend bool operator==(const RowEntry&, const RowEntry&) = default;
};

// A two-way comparison. Packed layouts, all numbers u32 little-endian:
// - pairs: 16 bytes per row of every changed block, blocks and rows in order:
//   left line + 1 (0 = none), right line + 1 (0 = none), index of the row's
//   first span, index of its first right span; then one closing entry
//   (0, 0, S, S) with S the number of spans. A row's left spans run from its
//   third word to its fourth, its right spans from its fourth word to the
//   next entry's third.
// - spans: 8 bytes per span: start, then length in bits 0-30 with the
//   important flag in bit 31; UTF-16 code units of the line.
// The readers below never read outside either buffer.
struct DiffResult {
  std::vector<DiffBlock> blocks;
  Bytes pairs;
  Bytes spans;
  DiffStats stats;
  std::uint64_t diffMicros = 0;
  // Under `ignoreComments`, per side: why that side could not use the rule
  // (both sides' comments were then compared as text); none when it could,
  // when it has no language, and without the rule.
  std::optional<CommentsAsText> leftCommentsAsText;
  std::optional<CommentsAsText> rightCommentsAsText;

  static constexpr std::size_t kFieldCount = 7;
  friend bool operator==(const DiffResult&, const DiffResult&) = default;

  // Number of row entries, the closing one not counted (0 for a buffer
  // shorter than two entries).
  std::size_t rowCount() const noexcept;
  std::size_t spanCount() const noexcept { return spans.size() / 8; }
  // Entry `i`, none at or past rowCount().
  std::optional<RowEntry> row(std::size_t i) const noexcept;
  // The spans of row `i`; empty for a row that does not exist or a reversed
  // range, and cut at the end of the span buffer.
  SpanList leftSpans(std::size_t i) const;
  SpanList rightSpans(std::size_t i) const;
};

struct MergeRegion {
  RegionKind kind = RegionKind::unchanged;
  std::uint32_t baseStart = 0;
  std::uint32_t baseLen = 0;
  std::uint32_t leftStart = 0;
  std::uint32_t leftLen = 0;
  std::uint32_t rightStart = 0;
  std::uint32_t rightLen = 0;

  static constexpr std::size_t kFieldCount = 7;
  friend bool operator==(const MergeRegion&, const MergeRegion&) = default;
};

struct MergeResult {
  std::vector<MergeRegion> regions;
  std::uint32_t conflicts = 0;
  std::uint32_t leftChanges = 0;
  std::uint32_t rightChanges = 0;
  std::uint32_t bothSame = 0;
  std::uint64_t mergeMicros = 0;

  static constexpr std::size_t kFieldCount = 6;
  friend bool operator==(const MergeResult&, const MergeResult&) = default;
};

// One syntax token of a line, decoded from `SyntaxHighlights.tokens`.
struct Token {
  std::uint32_t start = 0;  // UTF-16 code units from the start of the line
  std::uint32_t len = 0;
  std::uint8_t kind = 0;  // 1 to 14

  friend bool operator==(const Token&, const Token&) = default;
};

// The tokens of one line: a bounds-checked view of `SyntaxHighlights.tokens`.
class TokenList {
 public:
  TokenList() = default;
  TokenList(Bytes tokens, std::size_t begin, std::size_t end)
      : tokens_(std::move(tokens)), begin_(begin), end_(end) {}
  std::size_t size() const noexcept { return end_ - begin_; }
  bool empty() const noexcept { return begin_ == end_; }
  Token operator[](std::size_t i) const noexcept;
  std::vector<Token> to_vector() const;

 private:
  Bytes tokens_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The syntax tokens of one text. Packed layouts, u32 little-endian:
// - lineStarts: line count + 1 entries; entry L is the index in `tokens` of
//   line L's first token and the last entry the number of tokens, so the
//   tokens of line L run from entry L to entry L + 1.
// - tokens: 8 bytes per token: start, then (length << 4) | kind.
struct SyntaxHighlights {
  // The session side's edit version the tokens describe; 0 for a whole text.
  std::uint64_t version = 0;
  Bytes lineStarts;
  Bytes tokens;

  static constexpr std::size_t kFieldCount = 3;
  friend bool operator==(const SyntaxHighlights&, const SyntaxHighlights&) = default;

  // Lines described (one less than the entries of `lineStarts`, at least 0).
  std::size_t lineCount() const noexcept;
  // Tokens of `line`; none for a line outside the buffers or whose range is
  // reversed or reaches past `tokens`.
  TokenList lineTokens(std::size_t line) const;
};

struct SyntaxLanguage {
  std::string id;
  std::string name;

  static constexpr std::size_t kFieldCount = 2;
  friend bool operator==(const SyntaxLanguage&, const SyntaxLanguage&) = default;
};

// ---------------------------------------------------------------------------
// Folder comparison values

// How a folder comparison judges two files present on both sides.
struct Criteria {
  // Sizes equal and modification times within `toleranceSecs` (or, with
  // `ignoreDstShift`, one hour apart give or take the tolerance).
  struct Quick {
    std::uint32_t toleranceSecs = 0;
    bool ignoreDstShift = false;
    static constexpr std::size_t kFieldCount = 2;
    friend bool operator==(const Quick&, const Quick&) = default;
  };
  // Byte by byte.
  struct Content {
    static constexpr std::size_t kFieldCount = 0;
    friend bool operator==(const Content&, const Content&) = default;
  };
  // As texts under the rules.
  struct Rules {
    TextRules rules;
    static constexpr std::size_t kFieldCount = 1;
    friend bool operator==(const Rules&, const Rules&) = default;
  };

  std::variant<Quick, Content, Rules> value;

  static Criteria quick(std::uint32_t toleranceSecs, bool ignoreDstShift) {
    return {Quick{toleranceSecs, ignoreDstShift}};
  }
  static Criteria content() { return {Content{}}; }
  static Criteria rules(TextRules rules) { return {Rules{std::move(rules)}}; }

  friend bool operator==(const Criteria&, const Criteria&) = default;
};

struct FolderOptions {
  std::vector<std::string> exclude;
  std::vector<std::string> include;
  bool showHidden = false;
  bool followDirSymlinks = false;
  Criteria criteria;

  static constexpr std::size_t kFieldCount = 5;
  friend bool operator==(const FolderOptions&, const FolderOptions&) = default;
};

// Names and paths of folder items cross the interface by their bytes, which
// need not be UTF-8 (a Latin-1 name from an old archive): `FolderNode.relPath`,
// `PlanItem.relPath`, `PlanSkip.relPath`, `ActionIssue.relPath` and
// `FolderComparison.path` are the bytes on disk, to be handed back (`find`)
// or acted on as they are and shown through `tarvel_core::escape_invalid_utf8`.
// Only `FolderEntry.name` and progress texts are already in the shown form.
struct FolderEntry {
  // The name as shown: each byte of a name that is not UTF-8 escaped as
  // "\xE9". Never read back as a name: `rawName` holds the bytes.
  std::string name;
  // The name's bytes on disk when they differ from `name`.
  std::optional<std::string> rawName;
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  bool isSymlink = false;
  std::optional<std::string> linkTarget;  // the link's bytes, as `readlink` gives them
  std::optional<std::string> error;
  std::optional<EntryErrorKind> errorKind;  // present exactly when `error` is

  // The name's bytes on disk.
  const std::string& diskName() const noexcept { return rawName ? *rawName : name; }

  static constexpr std::size_t kFieldCount = 9;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

struct FolderCounts {
  std::uint32_t same = 0;
  std::uint32_t unimportant = 0;
  std::uint32_t different = 0;
  std::uint32_t leftOnly = 0;
  std::uint32_t rightOnly = 0;
  std::uint32_t pending = 0;
  std::uint32_t errors = 0;

  static constexpr std::size_t kFieldCount = 7;
  friend bool operator==(const FolderCounts&, const FolderCounts&) = default;
};

struct FolderNode {
  std::uint32_t id = 0;
  std::optional<std::uint32_t> parent;  // absent for the root only
  bool isDir = false;
  std::optional<FolderEntry> left;
  std::optional<FolderEntry> right;
  ItemStatus status = ItemStatus::same;
  std::optional<Side> newer;
  FolderCounts counts;
  bool hasChildren = false;
  std::string relPath;  // empty for the root

  static constexpr std::size_t kFieldCount = 10;
  friend bool operator==(const FolderNode&, const FolderNode&) = default;
};

struct FolderSummary {
  FolderCounts counts;
  std::uint32_t excluded = 0;
  std::uint32_t scanned = 0;
  std::uint64_t scanMicros = 0;

  static constexpr std::size_t kFieldCount = 4;
  friend bool operator==(const FolderSummary&, const FolderSummary&) = default;
};

struct PlanItem {
  std::uint32_t id = 0;
  ActionKind kind = ActionKind::copy;
  Side side = Side::left;
  std::string relPath;
  std::uint64_t bytes = 0;
  bool overwrite = false;
  ActionReason reason = ActionReason::user;
  std::optional<std::string> newName;
  std::vector<std::uint32_t> dependsOn;

  static constexpr std::size_t kFieldCount = 9;
  friend bool operator==(const PlanItem&, const PlanItem&) = default;
};

struct PlanSkip {
  std::string relPath;
  SkipReason reason = SkipReason::conflict;

  static constexpr std::size_t kFieldCount = 2;
  friend bool operator==(const PlanSkip&, const PlanSkip&) = default;
};

struct FolderPlan {
  std::uint32_t id = 0;
  std::vector<PlanItem> items;
  std::vector<PlanSkip> skipped;
  std::uint64_t totalBytes = 0;

  static constexpr std::size_t kFieldCount = 4;
  friend bool operator==(const FolderPlan&, const FolderPlan&) = default;
};

struct ActionIssue {
  std::uint32_t id = 0;
  std::string relPath;
  std::string message;
  IssueKind kind = IssueKind::other;
  std::optional<std::string> detail;

  static constexpr std::size_t kFieldCount = 5;
  friend bool operator==(const ActionIssue&, const ActionIssue&) = default;
};

struct ExecOutcome {
  std::uint32_t done = 0;
  // Of `done`: items deleted for good, with the user's consent, because the
  // Trash could not take them.
  std::uint32_t deletedPermanently = 0;
  std::vector<ActionIssue> skipped;
  std::vector<ActionIssue> failed;
  std::vector<ActionIssue> needsPermanentDelete;
  bool cancelled = false;
  std::uint64_t bytesCopied = 0;
  // Present exactly when `needsPermanentDelete` is not empty.
  std::optional<FolderPlan> permanentDeletePlan;
  bool treeStale = false;

  static constexpr std::size_t kFieldCount = 9;
  friend bool operator==(const ExecOutcome&, const ExecOutcome&) = default;
};

// ---------------------------------------------------------------------------
// Report values

struct HtmlOptions {
  // The labels as the report's header shows them: a path by the one rule
  // for names, perhaps followed by a description of the file.
  std::string leftLabel;
  std::string rightLabel;
  std::string leftPath;   // an input the report must not overwrite
  std::string rightPath;  // likewise
  bool unsaved = false;
  bool chinese = false;
  std::uint8_t view = 0;
  std::uint32_t context = 0;

  static constexpr std::size_t kFieldCount = 8;
  friend bool operator==(const HtmlOptions&, const HtmlOptions&) = default;
};

// ---------------------------------------------------------------------------
// Table values

struct TableFormat {
  std::optional<std::string> delimiter;  // exactly one ASCII character
  std::optional<bool> hasHeader;

  static constexpr std::size_t kFieldCount = 2;
  friend bool operator==(const TableFormat&, const TableFormat&) = default;
};

struct ColumnRef {
  std::optional<std::uint32_t> left;
  std::optional<std::uint32_t> right;

  static constexpr std::size_t kFieldCount = 2;
  friend bool operator==(const ColumnRef&, const ColumnRef&) = default;
};

struct TableOptions {
  TextRules rules;
  std::optional<double> numericTolerance;
  std::vector<ColumnRef> keyColumns;
  std::vector<ColumnRef> ignoredColumns;

  static constexpr std::size_t kFieldCount = 4;
  friend bool operator==(const TableOptions&, const TableOptions&) = default;
};

struct TableColumn {
  std::optional<std::uint32_t> left;
  std::optional<std::uint32_t> right;
  std::optional<std::string> leftName;
  std::optional<std::string> rightName;
  bool key = false;
  bool ignored = false;
  CellStatus header = CellStatus::same;
  std::uint32_t width = 0;  // character cells, 1 to 60

  static constexpr std::size_t kFieldCount = 8;
  friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

struct TableSideInfo {
  std::string path;
  std::string encoding;
  bool hasBom = false;
  bool lossy = false;  // decoding replaced bytes it could not read
  std::string delimiter;
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  FileStamp stamp;

  static constexpr std::size_t kFieldCount = 8;
  friend bool operator==(const TableSideInfo&, const TableSideInfo&) = default;
};

struct TableSummary {
  DiffResult diff;  // its lines are table rows
  std::vector<TableColumn> columns;
  TableSideInfo left;
  TableSideInfo right;
  bool hasHeader = false;
  bool keyed = false;
  std::uint64_t changedCells = 0;
  std::uint64_t unimportantCells = 0;

  static constexpr std::size_t kFieldCount = 8;
  friend bool operator==(const TableSummary&, const TableSummary&) = default;
};

struct TableCells {
  std::vector<std::string> texts;
  Bytes statuses;  // one CellStatus code per cell
  std::vector<std::uint32_t> lines;

  static constexpr std::size_t kFieldCount = 3;
  friend bool operator==(const TableCells&, const TableCells&) = default;
};

// ---------------------------------------------------------------------------
// Hex values

struct HexSideInfo {
  std::string path;
  std::uint64_t size = 0;
  FileStamp stamp;

  static constexpr std::size_t kFieldCount = 3;
  friend bool operator==(const HexSideInfo&, const HexSideInfo&) = default;
};

struct HexSummary {
  DiffResult diff;  // its lines are rows of 16 bytes
  HexSideInfo left;
  HexSideInfo right;
  bool aligned = false;
  std::uint64_t changedBytes = 0;
  std::uint64_t leftOnlyBytes = 0;
  std::uint64_t rightOnlyBytes = 0;

  static constexpr std::size_t kFieldCount = 7;
  friend bool operator==(const HexSummary&, const HexSummary&) = default;
};

// ---------------------------------------------------------------------------
// Image values

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;  // width × height RGBA pixels, row by row
  std::string format;

  static constexpr std::size_t kFieldCount = 4;
  friend bool operator==(const DecodedImage&, const DecodedImage&) = default;
};

struct ImageRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t pixels = 0;

  static constexpr std::size_t kFieldCount = 5;
  friend bool operator==(const ImageRegion&, const ImageRegion&) = default;
};

struct ImageComparison {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t different = 0;
  std::uint64_t leftOnly = 0;
  std::uint64_t rightOnly = 0;
  std::uint8_t maxDelta = 0;
  std::vector<ImageRegion> regions;
  Bytes difference;  // width × height RGBA pixels, row by row
  std::uint64_t compareMicros = 0;

  static constexpr std::size_t kFieldCount = 9;
  friend bool operator==(const ImageComparison&, const ImageComparison&) = default;
};

}  // namespace tarvel::api

template <>
struct std::hash<tarvel::api::Criteria> {
  std::size_t operator()(const tarvel::api::Criteria& c) const noexcept {
    return tarvel::api::detail::hash_cases(c.value);
  }
};
