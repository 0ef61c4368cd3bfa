// The Nautilus module outside any file manager: loaded from its file, its
// types registered through a type module of the test, handed file-info
// objects of the test for real files; and the helper program run as a
// file manager's action runs it. Opened links reach a stub handler of
// tarvelcompare: links registered in a private data folder, which writes
// each link it gets into a file.
#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
// The module's entry points are declared without C linkage in the header.
extern "C" {
#include <nautilus-extension.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/shared/compare_link.h"

namespace {

namespace fs = std::filesystem;

// --- A file info of the test: a location and whether it is a folder.

struct TestFileInfo {
  GObject parent;
  GFile* location;
  gboolean directory;
};
struct TestFileInfoClass {
  GObjectClass parent;
};

GFile* infoLocation(NautilusFileInfo* info) {
  return G_FILE(g_object_ref(reinterpret_cast<TestFileInfo*>(info)->location));
}
gboolean infoIsDirectory(NautilusFileInfo* info) {
  return reinterpret_cast<TestFileInfo*>(info)->directory;
}
char* infoUri(NautilusFileInfo* info) {
  return g_file_get_uri(reinterpret_cast<TestFileInfo*>(info)->location);
}

void finalizeInfo(GObject* object) {
  g_clear_object(&reinterpret_cast<TestFileInfo*>(object)->location);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

GType testFileInfoType() {
  static GType type = 0;
  if (type != 0) return type;
  const GTypeInfo info = {
      sizeof(TestFileInfoClass),
      nullptr,
      nullptr,
      [](gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = finalizeInfo; },
      nullptr,
      nullptr,
      sizeof(TestFileInfo),
      0,
      nullptr,
      nullptr,
  };
  type = g_type_register_static(G_TYPE_OBJECT, "TarvelTestFileInfo", &info, GTypeFlags{});
  const GInterfaceInfo iface = {[](gpointer g, gpointer) {
                                  auto* i = static_cast<NautilusFileInfoInterface*>(g);
                                  i->get_location = infoLocation;
                                  i->is_directory = infoIsDirectory;
                                  i->get_uri = infoUri;
                                },
                                nullptr, nullptr};
  g_type_add_interface_static(type, NAUTILUS_TYPE_FILE_INFO, &iface);
  return type;
}

NautilusFileInfo* fileInfo(GFile* location, bool directory) {
  auto* info = static_cast<TestFileInfo*>(g_object_new(testFileInfoType(), nullptr));
  info->location = location;
  info->directory = directory;
  return NAUTILUS_FILE_INFO(info);
}

// --- The module, loaded once per process through a type module of the test.

GType loadProvider() {
  static GType provider = 0;
  if (provider != 0) return provider;
  void* handle = dlopen(TARVEL_NAUTILUS_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return 0;
  auto initialize =
      reinterpret_cast<void (*)(GTypeModule*)>(dlsym(handle, "nautilus_module_initialize"));
  auto list =
      reinterpret_cast<void (*)(const GType**, int*)>(dlsym(handle, "nautilus_module_list_types"));
  if (initialize == nullptr || list == nullptr) return 0;
  static const GTypeInfo moduleInfo = {
      sizeof(GTypeModuleClass),
      nullptr,
      nullptr,
      [](gpointer klass, gpointer) {
        auto* c = G_TYPE_MODULE_CLASS(klass);
        c->load = [](GTypeModule*) -> gboolean { return TRUE; };
        c->unload = [](GTypeModule*) {};
      },
      nullptr,
      nullptr,
      sizeof(GTypeModule),
      0,
      nullptr,
      nullptr,
  };
  const GType moduleType =
      g_type_register_static(G_TYPE_TYPE_MODULE, "TarvelTestModule", &moduleInfo, GTypeFlags{});
  auto* module = G_TYPE_MODULE(g_object_new(moduleType, nullptr));
  g_type_module_use(module);
  initialize(module);
  const GType* types = nullptr;
  int count = 0;
  list(&types, &count);
  if (count != 1) return 0;
  provider = types[0];
  return provider;
}

class ExtensionModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvel-nautilus-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    fs::create_directories(root / "files/dir");
    fs::create_directories(root / "files/other");
    for (const char* name : {"a.txt", "b.txt"}) std::ofstream(root / "files" / name) << name;
    links = root / "links";
    const fs::path stub = root / "stub.sh";
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << links.string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    std::ofstream(root / "data/applications/tarvel-stub.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stub\nExec=" << stub.string()
        << " %u\nMimeType=x-scheme-handler/tarvelcompare;\nNoDisplay=true\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/tarvelcompare=tarvel-stub.desktop\n";
    // The application as the extension starts it with two paths: each
    // argument written with a NUL after it, as a name may hold a line feed.
    arguments = root / "arguments";
    fs::create_directories(root / "bin");
    const fs::path application = root / "bin/TarvelCompare";
    std::ofstream(application) << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" << arguments.string()
                               << "'\n";
    fs::permissions(application, fs::perms::owner_all);
    // The helper looks beside itself first: a copy of it beside the stub.
    helper = (root / "bin/tarvel-compare-menu").string();
    fs::copy_file(TARVEL_MENU_HELPER, helper);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", ((root / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    // Before GIO is first used in this process (each test runs on its own).
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
    ::setenv("TARVEL_SETTINGS_FILE", (root / "config/TarvelCompare/settings.json").c_str(), 1);
    provider = loadProvider();
    ASSERT_NE(provider, GType(0)) << dlerror();
  }
  void TearDown() override { fs::remove_all(root); }

  std::string path(const std::string& name) const { return (root / "files" / name).string(); }
  NautilusFileInfo* info(const std::string& name) {
    const std::string p = path(name);
    return fileInfo(g_file_new_for_path(p.c_str()), fs::is_directory(p));
  }

  // The items for the infos (which are released), as labels; the items
  // stay for activation.
  std::vector<std::string> fileItems(std::vector<NautilusFileInfo*> infos) {
    GList* files = nullptr;
    for (NautilusFileInfo* i : infos) files = g_list_append(files, i);
    auto* object = g_object_new(provider, nullptr);
    clearItems();
    items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(object), files);
    g_list_free_full(files, g_object_unref);
    g_object_unref(object);
    return labels();
  }
  std::vector<std::string> backgroundItems(NautilusFileInfo* folder) {
    auto* object = g_object_new(provider, nullptr);
    clearItems();
    items = nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(object), folder);
    g_object_unref(folder);
    g_object_unref(object);
    return labels();
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (GList* node = items; node != nullptr; node = node->next) {
      gchar* label = nullptr;
      g_object_get(node->data, "label", &label, nullptr);
      out.emplace_back(label != nullptr ? label : "");
      g_free(label);
    }
    return out;
  }
  void activate(std::size_t index) {
    nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(g_list_nth_data(items, index)));
  }
  void clearItems() {
    g_list_free_full(items, g_object_unref);
    items = nullptr;
  }
  // The links the stub received, once `count` have arrived (ten seconds at most).
  std::vector<std::string> receivedLinks(std::size_t count) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
      lines.clear();
      std::ifstream in(links);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }

  // The arguments the application was started with, once `count` have
  // arrived (ten seconds at most).
  std::vector<std::string> receivedArguments(std::size_t count) const {
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
      out.clear();
      std::ifstream in(arguments);
      for (std::string argument; std::getline(in, argument, '\0');) out.push_back(argument);
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return out;
  }
  static std::string link(const std::string& left, const std::string& right) {
    return "tarvelcompare://compare?left=" + tarvel::shell::percentEncodePath(left) +
           "&right=" + tarvel::shell::percentEncodePath(right);
  }

  fs::path root;
  fs::path links;
  fs::path arguments;
  std::string helper;
  GType provider = 0;
  GList* items = nullptr;
};

TEST_F(ExtensionModuleTest, ChooseLeftThenCompareWithLeftOpensTheLink) {
  EXPECT_EQ(fileItems({info("a.txt")}), std::vector<std::string>{"选为对比的左侧"});
  activate(0);
  EXPECT_EQ(fileItems({info("b.txt")}),
            (std::vector<std::string>{"与“a.txt”对比", "选为对比的左侧"}));
  activate(0);
  EXPECT_EQ(receivedLinks(1), std::vector<std::string>{"tarvelcompare://compare?left=" +
                                                       path("a.txt") + "&right=" + path("b.txt")});
  clearItems();
}

TEST_F(ExtensionModuleTest, TwoItemsOfOneKindCompareAndMixedOrNonLocalGetNoMenu) {
  EXPECT_EQ(fileItems({info("a.txt"), info("b.txt")}),
            std::vector<std::string>{"用 Tarvel Compare 对比"});
  activate(0);
  EXPECT_EQ(receivedLinks(1), std::vector<std::string>{"tarvelcompare://compare?left=" +
                                                       path("a.txt") + "&right=" + path("b.txt")});
  EXPECT_TRUE(fileItems({info("a.txt"), info("dir")}).empty());
  EXPECT_TRUE(fileItems({fileInfo(g_file_new_for_uri("trash:///a.txt"), false)}).empty());
  // A folder's background: the folder is the item.
  EXPECT_EQ(backgroundItems(info("dir")), std::vector<std::string>{"选为对比的左侧"});
  activate(0);
  EXPECT_EQ(backgroundItems(info("other")),
            (std::vector<std::string>{"与“dir”对比", "选为对比的左侧"}));
  // A file is not compared with a remembered folder.
  EXPECT_EQ(fileItems({info("a.txt")}), std::vector<std::string>{"选为对比的左侧"});
  clearItems();
}

// Names as a file manager hands them, and the compare-with-left title each
// gets: by the rule names are shown by, whatever the name holds.
struct NamedCase {
  std::string name;
  std::string title;
  bool link;  // whether a link can carry it; else the application gets the paths
};
const std::vector<NamedCase>& namedCases() {
  static const std::vector<NamedCase> cases = {
      {"bad\xff.txt", "与“bad\\xFF.txt”对比", false},
      {"c\u202e.txt", "与“c<U+202E>.txt”对比", true},
      {"l\nf.txt", "与“l\\nf.txt”对比", false},
      {"esc\x1b.txt", "与“esc\\x1b.txt”对比", false},
  };
  return cases;
}

TEST_F(ExtensionModuleTest, EveryNameIsRememberedOfferedByTheRuleAndCompared) {
  std::vector<std::string> expectedLinks;
  std::vector<std::string> expectedArguments;
  // Each name's own menu offers the comparison with the one remembered before.
  std::vector<std::string> ownMenu = {"选为对比的左侧"};
  for (const NamedCase& c : namedCases()) {
    SCOPED_TRACE(c.name);
    std::ofstream(root / "files" / c.name) << "x";
    ASSERT_EQ(fileItems({info(c.name)}), ownMenu);
    activate(ownMenu.size() - 1);
    ownMenu = {c.title, "选为对比的左侧"};
    ASSERT_EQ(fileItems({info("b.txt")}), (std::vector<std::string>{c.title, "选为对比的左侧"}));
    activate(0);
    if (c.link) {
      expectedLinks.push_back(link(path(c.name), path("b.txt")));
    } else {
      expectedArguments.push_back(path(c.name));
      expectedArguments.push_back(path("b.txt"));
    }
  }
  clearItems();
  EXPECT_EQ(receivedLinks(expectedLinks.size()), expectedLinks);
  EXPECT_EQ(receivedArguments(expectedArguments.size()), expectedArguments);
}

TEST_F(ExtensionModuleTest, AStoreThatCannotBeWrittenTakesNothingDown) {
  // The settings' folder is a file: the left item cannot be stored.
  std::ofstream(root / "blocked") << "x";
  ::setenv("TARVEL_SETTINGS_FILE", (root / "blocked/settings.json").c_str(), 1);
  EXPECT_EQ(fileItems({info("bad\xff.txt")}), std::vector<std::string>{"选为对比的左侧"});
  activate(0);
  EXPECT_EQ(fileItems({info("b.txt")}), std::vector<std::string>{"选为对比的左侧"});
  clearItems();
  FILE* out = ::popen((helper + " select-left '" + path("a.txt") + "' 2>&1").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) said += buffer;
  const int status = ::pclose(out);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_NE(said.find("cannot remember"), std::string::npos) << said;
}

TEST_F(ExtensionModuleTest, TheHelperRemembersEveryNameAndComparesWithIt) {
  const auto run = [&](const std::string& arguments, std::string* printed = nullptr) {
    FILE* out = ::popen((helper + " " + arguments).c_str(), "r");
    if (out == nullptr) return -1;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
      if (printed != nullptr) *printed += buffer;
    }
    const int status = ::pclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::vector<std::string> expectedLinks;
  std::vector<std::string> expectedArguments;
  std::string ownMenu = "选为对比的左侧\n";
  for (const NamedCase& c : namedCases()) {
    SCOPED_TRACE(c.name);
    std::ofstream(root / "files" / c.name) << "x";
    std::string menu;
    EXPECT_EQ(run("menu '" + path(c.name) + "'", &menu), 0);
    EXPECT_EQ(menu, ownMenu);
    // The file manager's URL of the same item, every byte but the plain
    // ones escaped, names the same file.
    const std::string url = tarvel::shell::FileURL{path(c.name)}.string();
    menu.clear();
    EXPECT_EQ(run("menu '" + url + "'", &menu), 0) << url;
    EXPECT_EQ(menu, ownMenu);
    ownMenu = c.title + "\n选为对比的左侧\n";
    EXPECT_EQ(run("select-left '" + url + "'"), 0);
    menu.clear();
    EXPECT_EQ(run("menu '" + path("b.txt") + "'", &menu), 0);
    EXPECT_EQ(menu, c.title + "\n选为对比的左侧\n");
    EXPECT_EQ(run("compare-with-left '" + path("b.txt") + "'"), 0);
    if (c.link) {
      expectedLinks.push_back(link(path(c.name), path("b.txt")));
    } else {
      expectedArguments.push_back(path(c.name));
      expectedArguments.push_back(path("b.txt"));
    }
  }
  EXPECT_EQ(receivedLinks(expectedLinks.size()), expectedLinks);
  EXPECT_EQ(receivedArguments(expectedArguments.size()), expectedArguments);
}

TEST_F(ExtensionModuleTest, TheHelperRemembersTheLeftItemAndComparesWithIt) {
  const auto run = [&](const std::string& arguments) {
    const int status = std::system((std::string(TARVEL_MENU_HELPER) + " " + arguments).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("compare-with-left '" + path("b.txt") + "'"), 1);
  EXPECT_EQ(run("select-left '" + path("dir") + "'"), 0);
  // Of another kind: nothing to compare.
  EXPECT_EQ(run("compare-with-left '" + path("b.txt") + "'"), 1);
  // What names no local file is refused: another host, a NUL, a relative path.
  for (const std::string& url : {"file://otherhost" + path("a.txt"),
                                 "file://" + path("a.txt") + "%00", std::string("file:a.txt")}) {
    EXPECT_EQ(run("select-left '" + url + "'"), 1) << url;
  }
  EXPECT_EQ(run("select-left 'file://" + path("a.txt") + "'"), 0);
  EXPECT_EQ(run("compare-with-left '" + path("b.txt") + "'"), 0);
  EXPECT_EQ(run("compare '" + path("dir") + "' '" + path("a.txt") + "'"), 1);
  EXPECT_EQ(run("compare '" + path("dir") + "' '" + path("other") + "'"), 0);
  EXPECT_EQ(run("bogus"), 2);
  EXPECT_EQ(receivedLinks(2),
            (std::vector<std::string>{
                "tarvelcompare://compare?left=" + path("a.txt") + "&right=" + path("b.txt"),
                "tarvelcompare://compare?left=" + path("dir") + "/&right=" + path("other") + "/"}));
}

}  // namespace
