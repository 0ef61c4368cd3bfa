// Scanning two folder trees into a comparison tree: both sides of a folder
// are listed in parallel on the work-stealing pool, their items paired by a
// normalised name key, subfolders entered in parallel, and the rows attached
// to the tree in name order on one thread once all listing has finished.
// Pairs get their first status from the quick rule; the pairs that need their
// contents compared are compared afterwards.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "engine/error.h"
#include "engine/folder/filter.h"
#include "engine/folder/model.h"
#include "engine/folder/progress.h"
#include "engine/folder/tree.h"
#include "engine/folder/volume_trash.h"

namespace tarvel_core::folder::scan {

// Names that begin with these are temporary files of safe saving and of
// folder-operation copies; listings skip them without counting them, as they
// skip a volume's Trash folders in its top folder (volume_trash.h).
inline constexpr std::string_view kSaveTempPrefix = ".tarvel-save-";
inline constexpr std::string_view kCopyTempPrefix = ".tarvel-copy-";

// Whether a name has the exact form of a folder-operation copy's temporary
// file: the prefix and three groups of lower-case hexadecimal digits joined
// by "-" (the writer's process id, a counter and nanoseconds). Listings that
// meet such a file that no process holds any more remove it: a copy killed
// before its move into place left it.
bool is_copy_temp_name(std::string_view name);

// The identity of a folder on disk.
struct DevIno {
  std::int64_t dev = 0;
  std::uint64_t ino = 0;
  friend bool operator==(const DevIno&, const DevIno&) = default;
};
// Per side: the identities of the root and of every folder entered on the
// way down to the folder being listed (to find symbolic-link cycles).
using Chain = std::vector<DevIno>;

// The identity of `path` after following symbolic links; absent when the
// path cannot be examined.
std::optional<DevIno> dev_ino(const std::string& path);

// Answers whether the volume holding `path` ignores letter case in names.
using CaseProbe = std::function<bool(const std::string& path)>;

// The system's answer: Linux volumes are case-sensitive unless the file
// system says otherwise: a folder with the case-folding attribute, or a FAT,
// exFAT, NTFS, HFS+ or SMB/CIFS volume. A path holding NUL is case-sensitive.
bool volume_case_insensitive(const std::string& path);

// Whether pairing folds case: only when both roots are case-insensitive.
// Both roots are always asked.
bool case_insensitive(const std::string& left, const std::string& right,
                      const CaseProbe& probe = volume_case_insensitive);

// The pairing key of a name: NFC; with `fold`, ASCII names lower-cased, other
// names fully case-folded and brought to NFC again. A name that is not UTF-8
// has its valid runs keyed so and its other bytes kept: it pairs only with a
// name of the same bytes there, give or take the case and form of its
// readable parts.
std::string align_key(std::string_view name, bool fold);

// One admitted item of one side.
struct Listed {
  std::optional<DevIno> descend;  // the folder to enter; only for folders without error
  model::Entry entry;
  std::string key;
};

// How the listing described an item before it was examined.
enum class KindHint : std::uint8_t { none, folder, notFolder };

// Builds the entry of one item from its lstat result (`lstat_errno` 0 when
// `st` holds it, else the error). `at` and `name_or_path` are the directory
// descriptor and the name within it (or AT_FDCWD and a full path) used to
// read a link and examine its target. `name` is the name as shown, `rawName`
// its bytes on disk when they differ (else empty). The key is left empty.
Listed stat_with(int at, const char* name_or_path, std::string name, std::string rawName,
                 bool follow, const Chain& chain, KindHint hint, const struct stat& st,
                 int lstat_errno);

// One row of a folder during the scan, before it becomes a tree node.
struct PairNode {
  std::optional<DevIno> leftDescend;
  std::optional<DevIno> rightDescend;
  std::string key;
  std::vector<PairNode> children;
  std::optional<model::Entry> left;
  std::optional<model::Entry> right;
  bool isDir = false;
};

enum class Fold : std::uint8_t { no, yes, inherit };

// The state of one scan, shared by all its threads.
class Walker {
 public:
  // `volumeTop` decides which folders are the top of a volume (the system's
  // answer when empty).
  Walker(const filter::Filter& filter, progress::Throttle& throttle,
         const progress::CancelToken& cancel, bool fold, bool follow,
         VolumeTopProbe volumeTop = {})
      : filter_(filter),
        throttle_(throttle),
        cancel_(cancel),
        fold_(fold),
        follow_(follow),
        volumeTop_(std::move(volumeTop)) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Lists one folder on both sides (a side without a path has no folder
  // there), pairs its items into `row.children` and enters the subfolders.
  // With `root` set, a side that cannot be listed fails the call with Io;
  // otherwise that side's entry gets the error and the folder no children.
  Result<void> expand(PairNode& row, const std::array<std::optional<std::string>, 2>& paths,
                      const std::array<std::string, 2>& relPaths, const std::array<Chain, 2>& chains,
                      bool root, Fold fold);

  // Items admitted and refused by the listings so far, both sides together.
  std::uint64_t scanned() const { return scanned_.load(std::memory_order_relaxed); }
  std::uint64_t excluded() const { return excluded_.load(std::memory_order_relaxed); }

 private:
  struct Listing;
  struct Walk;
  void expand_one(Walk& walk, PairNode& row, const std::array<std::optional<std::string>, 2>& paths,
                  const std::array<std::string, 2>& relPaths, const std::array<Chain, 2>& chains,
                  bool root, bool folding);
  Listing list_side(const std::optional<std::string>& path, const std::string& relPath,
                    const Chain& chain, bool fold);
  bool is_volume_top(const std::string& path, int fd) const;

  const filter::Filter& filter_;
  progress::Throttle& throttle_;
  const progress::CancelToken& cancel_;
  bool fold_;
  bool follow_;
  VolumeTopProbe volumeTop_;
  std::atomic<std::uint64_t> scanned_{0};
  std::atomic<std::uint64_t> excluded_{0};
};

// Sorts the rows by the row order and creates their nodes under `parent`,
// recursively. Pairs the quick rule cannot decide are left pending and their
// ids appended to `queue` (in node order). With a token, the token is tested
// before every row: once it is set, no further node is made and the answer
// is false (the tree then holds part of the rows and is to be dropped).
bool attach(model::CompareTree& tree, model::NodeId parent, std::vector<PairNode>& rows,
            const model::Criteria& criteria, std::vector<model::NodeId>& queue,
            const progress::CancelToken* cancel = nullptr);

struct ScanSummary {
  model::Counts counts;    // the root's counters
  std::uint32_t excluded = 0;  // items refused by the filter, both sides
  std::uint32_t scanned = 0;   // items admitted, both sides (a pair counts twice)
  std::uint64_t micros = 0;    // elapsed time of the whole scan
};

struct ScanResult {
  model::CompareTree tree;
  ScanSummary summary;
};

// What a caller may add to a scan besides its inputs.
struct ScanContext {
  // Earlier results to carry over for unchanged file pairs (a refresh).
  const tree::ResultCache* cache = nullptr;
  // Decides each root's case sensitivity; tests replace it.
  CaseProbe caseProbe = volume_case_insensitive;
  // Decides which folders are the top of a volume; empty for the system's
  // answer. Tests replace it.
  VolumeTopProbe volumeTop;
};

// Scans the two roots. Fails with NotADirectory for a root that is not a
// folder (left first), InvalidRegex or InvalidPattern before listing, Io when
// a root cannot be listed, and Cancelled when the token is set at any time
// before the scan returns, during the listing or after it (building the
// tree, carrying results over, comparing, aggregating); a failed scan
// returns no tree. With a receiver, the last report it gets is always one
// with done equal to total and an empty current text.
Result<ScanResult> scan(const std::string& left, const std::string& right,
                        const model::FolderOptions& options, progress::Progress* progress,
                        const progress::CancelToken& cancel);
Result<ScanResult> scan(const std::string& left, const std::string& right,
                        const model::FolderOptions& options, progress::Progress* progress,
                        const progress::CancelToken& cancel, const ScanContext& context);

}  // namespace tarvel_core::folder::scan
