// The Nautilus extension module: a menu provider whose context-menu entries
// compare two selected items, remember one as the left side, and compare a
// selected item with the remembered one. The entries come from the shared
// rules; items without a local path (trash:, remote places without a local
// mount) get no menu. Runs inside the file manager: GLib only, no Qt.
#include <gio/gio.h>
// The module's entry points are declared without C linkage in the header.
extern "C" {
#include <nautilus-extension.h>
}

#include <string>
#include <vector>

#include "engine/shown_name.h"
#include "extension_rules.h"
#include "opener.h"

namespace {

using tarvel::extension::MenuAction;
using tarvel::extension::MenuEntry;
using tarvel::shell::FileURL;

struct TarvelMenuProvider {
  GObject parent;
};
struct TarvelMenuProviderClass {
  GObjectClass parent;
};

GType providerType = 0;

// The selection a menu was made for, kept with each of its entries: an
// action reads the remembered left item again when it runs.
struct EntryData {
  std::vector<FileURL> selected;
  MenuAction action;
};

// The selection as the rules take it; false when an item has no local path.
bool localSelection(GList* files, std::vector<FileURL>& selected) {
  for (GList* node = files; node != nullptr; node = node->next) {
    auto* info = NAUTILUS_FILE_INFO(node->data);
    GFile* location = nautilus_file_info_get_location(info);
    gchar* path = location != nullptr ? g_file_get_path(location) : nullptr;
    if (location != nullptr) g_object_unref(location);
    if (path == nullptr) return false;
    auto item = tarvel::extension::localItem(path, nautilus_file_info_is_directory(info));
    g_free(path);
    if (!item) return false;
    selected.push_back(std::move(*item));
  }
  return true;
}

void runEntry(const EntryData& data) {
  const std::string file = tarvel::extension::leftItemFile();
  // Only the first entry of the action counts, as it would be planned now.
  for (const MenuEntry& entry :
       tarvel::extension::menuEntries(data.selected, data.action == MenuAction::compareWithLeft
                                                         ? tarvel::extension::readLeftItem(file)
                                                         : std::nullopt)) {
    if (entry.action != data.action) continue;
    if (entry.action == MenuAction::selectLeft) {
      if (const auto failure = tarvel::extension::writeLeftItem(file, *entry.item)) {
        g_warning("Tarvel Compare: cannot remember %s in %s: %s",
                  tarvel_core::shown_name(entry.item->path).c_str(),
                  tarvel_core::shown_name(file).c_str(),
                  tarvel_core::shown_name(*failure, {.escapeLiterals = false}).c_str());
      }
    } else {
      tarvel::extension::openComparison(entry.link, *entry.pair);
    }
    return;
  }
}

// Runs inside the file manager: nothing thrown may leave a callback, or the
// file manager goes down with it.
template <class F>
auto guarded(F&& f, decltype(f()) fallback) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& error) {
    g_warning("Tarvel Compare: %s", tarvel_core::shown_name(error.what(), {.escapeLiterals = false}).c_str());
  } catch (...) {
    g_warning("Tarvel Compare: the menu failed");
  }
  return fallback;
}

void activate(NautilusMenuItem* item, gpointer) {
  const auto* data =
      static_cast<const EntryData*>(g_object_get_data(G_OBJECT(item), "tarvel-entry"));
  if (data == nullptr) return;
  guarded([&] { return (runEntry(*data), true); }, false);
}

const char* itemName(MenuAction action) {
  switch (action) {
    case MenuAction::compare:
      return "TarvelCompare::compare";
    case MenuAction::compareWithLeft:
      return "TarvelCompare::compareWithLeft";
    case MenuAction::selectLeft:
      return "TarvelCompare::selectLeft";
  }
  return "TarvelCompare::item";
}

GList* menuItemsFor(GList* files) {
  std::vector<FileURL> selected;
  if (!localSelection(files, selected)) return nullptr;
  const auto left = tarvel::extension::readLeftItem(tarvel::extension::leftItemFile());
  GList* items = nullptr;
  for (const MenuEntry& entry : tarvel::extension::menuEntries(selected, left)) {
    NautilusMenuItem* item =
        nautilus_menu_item_new(itemName(entry.action), entry.title.c_str(), nullptr, nullptr);
    g_object_set_data_full(G_OBJECT(item), "tarvel-entry", new EntryData{selected, entry.action},
                           [](gpointer p) { delete static_cast<EntryData*>(p); });
    g_signal_connect(item, "activate", G_CALLBACK(activate), nullptr);
    items = g_list_append(items, item);
  }
  return items;
}

GList* itemsFor(GList* files) {
  return guarded([&] { return menuItemsFor(files); }, static_cast<GList*>(nullptr));
}

GList* getFileItems(NautilusMenuProvider*, GList* files) { return itemsFor(files); }

GList* getBackgroundItems(NautilusMenuProvider*, NautilusFileInfo* folder) {
  // The folder whose background was clicked is the targeted item.
  GList one{folder, nullptr, nullptr};
  return itemsFor(&one);
}

void initInterface(gpointer iface, gpointer) {
  auto* provider = static_cast<NautilusMenuProviderInterface*>(iface);
  provider->get_file_items = getFileItems;
  provider->get_background_items = getBackgroundItems;
}

void classInit(gpointer, gpointer) {}
void instanceInit(GTypeInstance*, gpointer) {}

}  // namespace

extern "C" {

G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
  static const GTypeInfo info = {
      sizeof(TarvelMenuProviderClass), nullptr, nullptr,      classInit, nullptr, nullptr,
      sizeof(TarvelMenuProvider),      0,       instanceInit, nullptr,
  };
  providerType =
      g_type_module_register_type(module, G_TYPE_OBJECT, "TarvelMenuProvider", &info, GTypeFlags{});
  static const GInterfaceInfo menuInfo = {initInterface, nullptr, nullptr};
  g_type_module_add_interface(module, providerType, NAUTILUS_TYPE_MENU_PROVIDER, &menuInfo);
}

G_MODULE_EXPORT void nautilus_module_shutdown(void) {}

G_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* count) {
  static GType list[1];
  list[0] = providerType;
  *types = list;
  *count = 1;
}

}  // extern "C"
