// tarvel-compare-menu: the file-manager menu's rules for file managers that
// take static actions (a Nemo action, a Dolphin service menu).
//
//   tarvel-compare-menu menu ITEM...              the entries the menu would show
//   tarvel-compare-menu compare ITEM ITEM         compare two items of one kind
//   tarvel-compare-menu select-left ITEM          remember ITEM as the left side
//   tarvel-compare-menu compare-with-left ITEM    compare the left side with ITEM
//
// ITEM is an absolute path or a file:// URL. Exit status: 0 done, 1 the
// rules offer nothing for these items (or opening failed, or the left item
// could not be stored, which is said on standard error), 2 bad usage.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/shown_name.h"
#include "extension_rules.h"
#include "opener.h"

namespace {

using tarvel::extension::MenuAction;
using tarvel::extension::MenuEntry;
using tarvel::shell::FileURL;

std::optional<FileURL> item(const std::string& argument) {
  std::string path = argument;
  if (argument.starts_with("file:")) {
    auto parsed = FileURL::parse(argument);
    if (!parsed) return std::nullopt;
    path = parsed->path;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return tarvel::extension::localItem(path, S_ISDIR(info.st_mode));
}

// The folder of this program, where the application is looked for first.
std::string ownFolder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

int usage() {
  std::fputs(
      "usage: tarvel-compare-menu menu ITEM... | compare ITEM ITEM | select-left ITEM |"
      " compare-with-left ITEM\n",
      stderr);
  return 2;
}

int run(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  std::vector<FileURL> selected;
  for (int i = 2; i < argc; ++i) {
    auto parsed = item(argv[i]);
    // Items without a local path get nothing.
    if (!parsed) return 1;
    selected.push_back(std::move(*parsed));
  }
  const std::string file = tarvel::extension::leftItemFile();
  const bool usesLeft = command == "menu" || command == "compare-with-left";
  const std::vector<MenuEntry> entries = tarvel::extension::menuEntries(
      selected, usesLeft ? tarvel::extension::readLeftItem(file) : std::nullopt);

  const auto find = [&](MenuAction action) -> const MenuEntry* {
    for (const MenuEntry& entry : entries)
      if (entry.action == action) return &entry;
    return nullptr;
  };
  if (command == "menu") {
    for (const MenuEntry& entry : entries) std::printf("%s\n", entry.title.c_str());
    return 0;
  }
  MenuAction wanted;
  if (command == "compare" && argc == 4) {
    wanted = MenuAction::compare;
  } else if (command == "compare-with-left" && argc == 3) {
    wanted = MenuAction::compareWithLeft;
  } else if (command == "select-left" && argc == 3) {
    wanted = MenuAction::selectLeft;
  } else {
    return usage();
  }
  const MenuEntry* entry = find(wanted);
  if (entry == nullptr) return 1;
  if (wanted == MenuAction::selectLeft) {
    const auto failure = tarvel::extension::writeLeftItem(file, *entry->item);
    if (!failure) return 0;
    std::fprintf(stderr, "tarvel-compare-menu: cannot remember %s in %s: %s\n",
                 tarvel_core::shown_name(entry->item->path).c_str(),
                 tarvel_core::shown_name(file).c_str(),
                 tarvel_core::shown_name(*failure, {.escapeLiterals = false}).c_str());
    return 1;
  }
  return tarvel::extension::openComparison(entry->link, *entry->pair, ownFolder()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // No exception ends the file manager's action with an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvel-compare-menu: %s\n",
                 tarvel_core::shown_name(error.what(), {.escapeLiterals = false}).c_str());
  } catch (...) {
    std::fputs("tarvel-compare-menu: failed\n", stderr);
  }
  return 1;
}
