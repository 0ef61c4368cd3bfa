// What the merge output file holds next to the window's saves: whether the
// window may still call it saved, and the exit code a waiting command-line
// merge receives, both of which another program can change by rewriting or
// removing the file.
#include <filesystem>

#include "app/merge/merge_model.h"
#include "app/merge/merge_view_controller.h"

namespace tarvel::merge {

bool MergeViewController::savedToRequestedOutput() const {
  const std::optional<std::string>& requested = model_->requestedOutputPath();
  if (!requested) return true;
  const std::optional<std::string>& current = model_->outputPath();
  if (!current) return false;
  return std::filesystem::path(*current).lexically_normal() ==
         std::filesystem::path(*requested).lexically_normal();
}

int MergeViewController::cliExitCode() const {
  if (!state_) return 1;
  // Only the disk can say whether the resolved save is still there:
  // another program may have rewritten or removed the file since.
  if (!resolvedOutputStamp_) return 1;
  const std::optional<std::string>& target =
      model_->requestedOutputPath() ? model_->requestedOutputPath() : model_->outputPath();
  if (!target) return 1;
  const api::Result<api::FileStamp> now = readFileStamp(*target);
  if (!now) return 1;
  return *now == *resolvedOutputStamp_ ? 0 : 1;
}

bool MergeViewController::needsClosePrompt() const {
  if (!state_) return false;
  if (!isSaved_) return true;
  return cliExitCode() != 0;
}

MergeViewController::SavedOutputOnDisk MergeViewController::checkSavedOutputOnDisk() {
  const std::optional<std::string>& path = model_->outputPath();
  if (!hasSaved_ || !path || !outputStamp_) {
    savedOnDisk_ = SavedOutputOnDisk::asSaved;
  } else if (const api::Result<api::FileStamp> now = readFileStamp(*path); !now) {
    savedOnDisk_ = SavedOutputOnDisk::missing;
  } else {
    savedOnDisk_ = *now == *outputStamp_ ? SavedOutputOnDisk::asSaved : SavedOutputOnDisk::changed;
  }
  return savedOnDisk_;
}

void MergeViewController::outputFileMayHaveChanged() {
  if (!state_ || !isSaved_) return;
  checkSavedOutputOnDisk();
  updateHeaders();
  chromeChanged();
}

}  // namespace tarvel::merge
