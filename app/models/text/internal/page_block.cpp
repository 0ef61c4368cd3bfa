#include "app/models/text/internal/page_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

namespace tarvel::models::internal {

namespace {

// A block maps from this many stretches of others at most: each is an area
// the system keeps apart, and a line edited at many places is copied anew
// instead of sharing ever more of them.
constexpr std::size_t kMaxRuns = 64;

// Each memory file holds a descriptor while a block maps it, and a process
// has only so many (often 1,024): past this many, new blocks are plain
// memory, so that a document of many long lines leaves descriptors for
// files and sockets.
constexpr int kMaxFiles = 256;
std::atomic<int> filesOpen{0};  // of every block in the process

}  // namespace

struct PageBlock::File {
  explicit File(int fd) noexcept : fd(fd) {}
  ~File() {
    ::close(fd);
    filesOpen.fetch_sub(1, std::memory_order_relaxed);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd;
};

std::size_t PageBlock::pageSize() noexcept {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

PageBlock::PageBlock(std::size_t size) {
  const std::size_t page = pageSize();
  size_ = std::max(page, (size + page - 1) / page * page);
  // A memory file with no name in any folder, freed with its last mapping.
  if (filesOpen.fetch_add(1, std::memory_order_relaxed) < kMaxFiles) {
    const int fd = ::memfd_create("tarvel-line", MFD_CLOEXEC);
    if (fd >= 0) {
      if (::ftruncate(fd, static_cast<off_t>(size_)) == 0) {
        void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) {
          data_ = static_cast<char*>(mapped);
          own_ = std::make_shared<File>(fd);
          return;
        }
      }
      ::close(fd);
    }
  }
  filesOpen.fetch_sub(1, std::memory_order_relaxed);
  void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(mapped);
}

PageBlock::~PageBlock() { ::munmap(data_, size_); }

template <class Each>
bool PageBlock::eachPart(std::size_t begin, std::size_t end, Each each) const {
  if (own_ == nullptr) return false;
  std::size_t at = begin;
  for (const Run& run : runs_) {
    if (run.end <= at) continue;
    if (run.begin >= end) break;
    if (run.begin > at) each(at, run.begin, own_, at);
    const std::size_t until = std::min(end, run.end);
    each(std::max(at, run.begin), until, run.file, run.fileAt + (std::max(at, run.begin) - run.begin));
    at = until;
  }
  if (at < end) each(at, end, own_, at);
  return true;
}

PageBlock::Stretch PageBlock::share(std::size_t at, const PageBlock& from, std::size_t fromAt,
                                    std::size_t length) {
  const std::size_t page = pageSize();
  const auto to = reinterpret_cast<std::uintptr_t>(data_ + at);
  const auto source = reinterpret_cast<std::uintptr_t>(from.data_ + fromAt);
  if (own_ == nullptr || to % page != source % page) return {};
  const std::size_t begin = (at + page - 1) / page * page;
  const std::size_t end = (at + length) / page * page;
  if (end <= begin) return {};
  const std::size_t fromBegin = fromAt + (begin - at);

  struct Part {
    std::size_t begin;  // of this block
    std::size_t end;
    std::shared_ptr<File> file;
    std::size_t fileAt;
  };
  std::vector<Part> parts;
  const bool mappable = from.eachPart(
      fromBegin, fromBegin + (end - begin),
      [&](std::size_t b, std::size_t e, const std::shared_ptr<File>& file, std::size_t fileAt) {
        parts.push_back({begin + (b - fromBegin), begin + (e - fromBegin), file, fileAt});
      });
  if (!mappable || runs_.size() + parts.size() > kMaxRuns) return {};

  // Read only: a stray write must fault, not reach another line's bytes.
  std::size_t mapped = 0;
  for (; mapped < parts.size(); ++mapped) {
    const Part& part = parts[mapped];
    void* want = data_ + part.begin;
    if (::mmap(want, part.end - part.begin, PROT_READ, MAP_SHARED | MAP_FIXED, part.file->fd,
               static_cast<off_t>(part.fileAt)) != want) {
      break;
    }
  }
  if (mapped < parts.size()) {
    // Its own pages again where the mapping went (a failed fixed mapping may
    // have taken the old one away), and the caller copies it all.
    for (std::size_t k = 0; k <= mapped; ++k) {
      void* want = data_ + parts[k].begin;
      if (::mmap(want, parts[k].end - parts[k].begin, PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_FIXED, own_->fd, static_cast<off_t>(parts[k].begin)) != want) {
        throw std::bad_alloc();
      }
    }
    return {};
  }
  const auto after = std::find_if(runs_.begin(), runs_.end(),
                                  [begin](const Run& run) { return run.begin >= begin; });
  std::vector<Run> added;
  added.reserve(parts.size());
  for (Part& part : parts) added.push_back({part.begin, part.end, std::move(part.file), part.fileAt});
  runs_.insert(after, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  return {begin, end};
}

bool PageBlock::reusable() const noexcept {
  // Other blocks hold the file only while they map it.
  return own_ == nullptr || own_.use_count() == 1;
}

void PageBlock::reclaim() {
  for (const Run& run : runs_) {
    void* want = data_ + run.begin;
    if (::mmap(want, run.end - run.begin, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, own_->fd,
               static_cast<off_t>(run.begin)) != want) {
      throw std::bad_alloc();
    }
  }
  runs_.clear();
}

std::size_t PageBlock::sharedWithin(std::size_t begin, std::size_t end) const noexcept {
  std::size_t bytes = 0;
  for (const Run& run : runs_) {
    const std::size_t from = std::max(begin, run.begin);
    const std::size_t until = std::min(end, run.end);
    if (from < until) bytes += until - from;
  }
  return bytes;
}

}  // namespace tarvel::models::internal
