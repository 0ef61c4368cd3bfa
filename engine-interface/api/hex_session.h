// The engine objects behind one byte-by-byte comparison: `HexSession` holds
// the two paths and the two files as read; each comparison returns a
// `HexSnapshot`, an immutable object that serves any range of 16-byte rows
// as packed records, so a viewer fetches only the rows it shows.
//
// Both are shared through std::shared_ptr. The session has one lock, held
// only to copy or exchange the paths and the file references, never while a
// file is read or compared; a reload or swap may run while a comparison
// works, which finishes on the files it took at its start. A loaded file is
// never changed and is shared (not copied) by the session and every snapshot
// made from it. A snapshot needs no lock and keeps serving its own files
// after the session is reloaded, swapped, compared again or released.
//
// Files of up to 32 MiB are held whole. A larger file is kept open and read
// where needed (tarvel_core::hex::Source), so a window on two files of
// hundreds of megabytes holds the runs and the rows it shows: such a file
// replaced on disk keeps serving what was opened, one rewritten in place
// shows its new bytes until the next reload, and one cut short in place
// fails the comparisons that need its lost bytes until it is reloaded.
//
// Errors are values; an unexpected fault ends the call with InternalFailure
// and leaves the session as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"

namespace tarvel::api {

class HexSnapshot;

// The result of one comparison. It holds an engine object, so it offers
// neither equality nor hashing.
struct HexResult {
  std::shared_ptr<HexSnapshot> snapshot;
  HexSummary summary;
};

class HexSession : public std::enable_shared_from_this<HexSession> {
 public:
  // Opens the left file, then the right one (reading each whole unless it is
  // read where needed, above). The first failing
  // read is the error (Io with the path, or TooLarge beyond 512 MiB); the
  // right file is not read when the left one fails.
  static Result<std::shared_ptr<HexSession>> open(const std::string& left,
                                                  const std::string& right);
  ~HexSession();
  HexSession(const HexSession&) = delete;
  HexSession& operator=(const HexSession&) = delete;

  // Compares the files as loaded: aligned (insertions and deletions found)
  // or offset by offset. Runs on the calling thread. Files held whole never
  // fail; a file read where needed that can no longer be read as far as it
  // was opened fails with ModifiedOnDisk (cut short since) or Io (a read
  // failed) for its path, so no result counts bytes that were not read.
  Result<HexResult> compare(bool align);

  // Reads both files again from the current paths; on a failure the session
  // keeps the files (and paths) it had.
  Result<void> reload();

  // Exchanges the two paths and the two files.
  void swapSides();

 private:
  HexSession();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Packed row record of `HexSnapshot::rows`, 56 bytes, little-endian:
//   0  i64 leftOffset   left-file offset of the row's first cell with a left
//                       byte; -1 when no cell has one
//   8  i64 rightOffset  the same on the right
//  16  16 bytes         left byte of cell i, or 0
//  32  16 bytes         right byte of cell i, or 0
//  48  u16 leftMask     bit i: cell i has a left byte
//  50  u16 rightMask    bit i: cell i has a right byte
//  52  u16 differentMask bit i: cell i is not equal
//  54  u8  count        cells in the row, 1 to 16
//  55  u8  unreadable   kHexRowLeftUnreadable, kHexRowRightUnreadable or both:
//                       some of that side's bytes in the row could not be
//                       read (a file read where needed was cut short or
//                       failed after it was opened); that side's bytes of
//                       the row are then 0 where they could not be read
// Bits and bytes beyond `count` are 0. The cells of a row that have a left
// byte hold consecutive left offsets from `leftOffset`; likewise on the right.
inline constexpr std::size_t kHexRowBytes = 56;
inline constexpr std::uint8_t kHexRowLeftUnreadable = 1;
inline constexpr std::uint8_t kHexRowRightUnreadable = 2;

class HexSnapshot {
 public:
  ~HexSnapshot();
  HexSnapshot(const HexSnapshot&) = delete;
  HexSnapshot& operator=(const HexSnapshot&) = delete;

  // Total cells divided by 16, rounded up; display row k of the summary's
  // DiffResult is hex row k.
  std::uint64_t rowCount() const;

  // The records of rows [start, min(rowCount, start + count)); empty when
  // `start` is at or past that end.
  Bytes rows(std::uint64_t start, std::uint32_t count) const;

 private:
  friend class HexSession;
  struct Impl;
  explicit HexSnapshot(std::unique_ptr<const Impl> impl);
  std::unique_ptr<const Impl> impl_;
};

}  // namespace tarvel::api
