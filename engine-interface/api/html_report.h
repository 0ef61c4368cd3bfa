// A prepared HTML report of a text or folder comparison. Prepared by
// `TextSession::htmlReport` or `FolderComparison::htmlReport`, which capture
// what the report shows at that moment (the text sides' lines are shared,
// not copied; a folder tree is copied), so later edits, rescans or the
// release of the source object do not change it. Every write renders the
// document afresh from the captured state.
//
// Immutable after creation; needs no lock. Any number of writes may run at
// once, to the same or different paths, from any thread.
#pragma once

#include <memory>
#include <string>

#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"

namespace tarvel::api {

class HtmlReport {
 public:
  ~HtmlReport();
  HtmlReport(const HtmlReport&) = delete;
  HtmlReport& operator=(const HtmlReport&) = delete;

  // Renders the report into a temporary file beside `path` and moves it into
  // place. Refuses, with Io "report must not overwrite an input file", a
  // target that is one of the options' non-empty `leftPath` and `rightPath`.
  // Other errors: Io, InvalidName, ModifiedOnDisk, and a text report's diff
  // errors (InvalidRegex for a bad unimportant pattern). After a failure the
  // target is as it was. With `mode` createOnly nothing at `path` is
  // replaced or followed: ModifiedOnDisk when something is, or appears, there.
  Result<void> write(const std::string& path,
                     WriteMode mode = WriteMode::createOrReplace) const;

 private:
  friend class TextSession;
  friend class FolderComparison;
  struct Impl;
  explicit HtmlReport(std::unique_ptr<const Impl> impl);
  std::unique_ptr<const Impl> impl_;
};

}  // namespace tarvel::api
