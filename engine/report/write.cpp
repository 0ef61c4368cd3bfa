// Writing a report file: resolve the target, refuse one of the inputs, then
// the safe-write steps of the text engine with the document streamed into
// the temporary file.
#include "engine/text/write.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "engine/report/internal/write_hooks.h"
#include "engine/report/report.h"
#include "engine/text/stamp.h"

namespace tarvel_core::report {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInputRefused = kReportOverwritesInput;
// A report is not written through a link to nothing: that would create a
// file where the link points, which may be anywhere, and saving a text
// through such a link fails too.
constexpr std::string_view kBrokenLink = "broken symbolic link: its target does not exist";

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The canonical form of a path, or why it has none.
struct Resolution {
  fs::path path;
  int err = 0;           // the system error that stopped the resolution
  bool no_name = false;  // the path names no file (empty, or ends in "." or "..")
  bool ok() const { return err == 0 && !no_name; }
};

std::optional<std::string> real_path(const std::string& path, int& err) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    err = errno;
    return std::nullopt;
  }
  std::string out(real);
  std::free(real);
  return out;
}

// An existing path becomes its canonical absolute path (links, "." and ".."
// gone); any other one its canonical folder plus its file name, so a file
// that is still to be created can be compared with the inputs too.
Resolution resolve(const std::string& path) {
  Resolution r;
  if (has_nul(path)) {
    r.err = EINVAL;
    return r;
  }
  if (path.empty()) {
    r.no_name = true;
    return r;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto real = real_path(path, r.err)) r.path = *real;
    return r;
  }
  const fs::path given(path);
  const fs::path name = given.filename();
  if (name.empty() || name == "." || name == "..") {
    r.no_name = true;
    return r;
  }
  fs::path parent = given.parent_path();
  if (parent.empty()) parent = ".";
  if (auto real = real_path(parent.string(), r.err)) r.path = fs::path(*real) / name;
  return r;
}

bool inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Whether `input` is the target or holds it: the same path, a path inside
// an input folder, or the same file by device and inode. The last two only
// apply to a target that exists (`target_stat`).
bool is_input(const std::string& input, const fs::path& target, const struct stat* target_stat) {
  const Resolution resolved = resolve(input);
  if (resolved.ok() && resolved.path == target) return true;
  if (target_stat == nullptr || has_nul(input)) return false;
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0) return false;
  if (resolved.ok() && S_ISDIR(st.st_mode) && inside(target, resolved.path)) return true;
  return st.st_dev == target_stat->st_dev && st.st_ino == target_stat->st_ino;
}

bool any_input(std::span<const std::string> inputs, const fs::path& target,
               const struct stat* target_stat) {
  for (const std::string& input : inputs) {
    if (is_input(input, target, target_stat)) return true;
  }
  return false;
}

Result<void> render(Writer& out, const ReportSource& source, const HtmlOptions& options,
                    const Labels& labels) {
  if (const auto* text_source = std::get_if<TextSource>(&source)) {
    return text(out, *text_source, options, labels);
  }
  const auto& folder_source = std::get<FolderSource>(source);
  return folder(out, folder_source.tree, folder_source.options, folder_filter(options.view),
                folder_source.excluded, labels);
}

}  // namespace

Labels labels_of(const HtmlOptions& options) {
  return Labels{options.leftLabel, options.rightLabel, options.unsaved, options.chinese};
}

std::vector<std::string> inputs_of(const HtmlOptions& options) {
  std::vector<std::string> inputs;
  if (!options.leftPath.empty()) inputs.push_back(options.leftPath);
  if (!options.rightPath.empty()) inputs.push_back(options.rightPath);
  return inputs;
}

Result<void> write(const std::string& target, std::span<const std::string> inputs,
                   const ReportSource& source, const HtmlOptions& options, const Labels& labels,
                   text::WriteMode mode) {
  return internal::write(target, inputs, source, options, labels, {}, mode);
}

namespace internal {

Result<void> write(const std::string& target, std::span<const std::string> inputs,
                   const ReportSource& source, const HtmlOptions& options, const Labels& labels,
                   const WriteHooks& hooks, text::WriteMode mode) {
  const bool create_only = mode == text::WriteMode::createOnly;
  // A name found free holds nothing of the user's: whatever is there now,
  // a link included, is another program's and is not followed.
  struct stat own {};
  if (create_only && !has_nul(target) && ::lstat(target.c_str(), &own) == 0) {
    return std::unexpected(EngineError::modified_on_disk(target));
  }
  const Resolution resolution = resolve(target);
  if (resolution.no_name) return std::unexpected(EngineError::invalid_name(to_utf8_lossy(target)));
  if (!resolution.ok()) return std::unexpected(EngineError::io(target, resolution.err));
  const std::string resolved = resolution.path.string();

  // First look: the state the input tests and the later re-checks go by.
  struct stat first {};
  const bool existed = ::stat(resolved.c_str(), &first) == 0;
  if (existed && create_only) return std::unexpected(EngineError::modified_on_disk(resolved));
  const text::FileStamp first_stamp = existed ? text::current_stamp(first) : text::FileStamp{};
  if (any_input(inputs, resolution.path, existed ? &first : nullptr)) {
    return std::unexpected(EngineError::io_kind(target, std::string(kInputRefused)));
  }
  if (hooks.after_inputs_checked) hooks.after_inputs_checked();

  // Second look, just before anything is created.
  struct stat second {};
  bool exists = true;
  if (::stat(resolved.c_str(), &second) != 0) {
    if (errno != ENOENT) return std::unexpected(EngineError::io(resolved, errno));
    // Without this, the exclusive move below would meet the link's own
    // entry and fail with a puzzling "File exists".
    if (::lstat(resolved.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
      if (create_only) return std::unexpected(EngineError::modified_on_disk(resolved));
      return std::unexpected(EngineError::io_kind(target, std::string(kBrokenLink)));
    }
    exists = false;
  }
  if (exists && create_only) return std::unexpected(EngineError::modified_on_disk(resolved));
  if (exists) {
    if (existed && text::current_stamp(second) != first_stamp) {
      return std::unexpected(EngineError::modified_on_disk(resolved));
    }
    // A file that appeared since the first look was not tested against the
    // inputs: it may be a link to one of them.
    if (!existed && any_input(inputs, resolution.path, &second)) {
      return std::unexpected(EngineError::io_kind(target, std::string(kInputRefused)));
    }
    if (!text::is_writable(resolved)) return std::unexpected(EngineError::io(resolved, EACCES));
    if (S_ISDIR(second.st_mode)) return std::unexpected(EngineError::io(resolved, EISDIR));
  }

  auto temp = text::SaveTempFile::create_for(resolved);
  if (!temp) return std::unexpected(temp.error());
  {
    Writer out([&temp](std::string_view bytes) { return temp->write(bytes); });
    if (auto rendered = render(out, source, options, labels); !rendered) return rendered;
    if (auto flushed = out.flush(); !flushed) return flushed;
  }
  if (auto synced = temp->sync(); !synced) return synced;
  if (hooks.after_rendered) hooks.after_rendered();

  // Checked against the second look, which equals the first when the target
  // existed then, and also guards a target that appeared in between.
  if (exists && text::stamp_changed(resolved, text::current_stamp(second))) {
    temp->discard();
    return std::unexpected(EngineError::modified_on_disk(resolved));
  }
  auto placed = exists ? text::replace_existing(std::move(*temp), resolved, second)
                       : text::persist_new(std::move(*temp), resolved);
  if (!placed && create_only && placed.error().kind == ErrorCase::Io &&
      placed.error().os_code == EEXIST) {
    return std::unexpected(EngineError::modified_on_disk(resolved));
  }
  if (!placed) return std::unexpected(placed.error());
  return {};
}

}  // namespace internal

}  // namespace tarvel_core::report
