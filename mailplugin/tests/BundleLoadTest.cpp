// The built bundle archive installed into the host's bundle folder and
// loaded the way the host program loads it: the library is opened, finds
// the host's run time through the exported entry point, registers its
// classes, and the compose window then shows the plug-in's item.
// Screenshot of the compose toolbar with the item.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <QToolBar>
#include <filesystem>
#include <fstream>

#include "mailplugin/host/BundleLoader.h"
#include "mailplugin/host/ComposeWindow.h"
#include "mailplugin/host/HostClasses.h"
#include "mailplugin/host/MailHostSettings.h"
#include "mailplugin/tests/MailTestSupport.h"

namespace vx::mail {
namespace {

namespace fs = std::filesystem;

// Unpacks `archive` below `dest`, refusing entries that leave it.
bool unzip(const std::string& archive, const fs::path& dest) {
  // Entries unpacked before a failure stay on disk; the caller gets false and has to discard them.
  int error = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (!z) return false;
  bool ok = true;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; ok && i < n; ++i) {
    const std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    // The test is on the text, so a harmless name such as "a..b" is refused too. It comes before
    // any path is built from the name.
    if (name.find("..") != std::string::npos || name.starts_with("/")) {
      ok = false;
      break;
    }
    const fs::path out = dest / name;
    if (name.ends_with("/")) {
      fs::create_directories(out);
      continue;
    }
    // An archive may list a file without listing its folders first, so the parents are made here
    // as well.
    fs::create_directories(out.parent_path());
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) {
      // Leaving the loop instead of returning lets zip_close below still run.
      ok = false;
      break;
    }
    // Only the contents are restored; the file's permissions come from the process's umask, not
    // from the archive.
    std::ofstream o(out, std::ios::binary);
    char buf[65536];
    zip_int64_t got;
    while ((got = zip_fread(f, buf, sizeof buf)) > 0) o.write(buf, got);
    zip_fclose(f);
  }
  zip_close(z);
  return ok;
}

fs::path tempHome() {
  const char* home = std::getenv("HOME");
  // One folder per test process: test cases may run side by side.
  fs::path base =
      fs::path(home && *home ? home : "/tmp") / ("mail-host-test-" + std::to_string(::getpid()));
  // Both tests share this folder when they run in one process, so it is emptied first and neither
  // sees the other's files.
  fs::remove_all(base);
  fs::create_directories(base);
  return base;
}

TEST(BundleLoad, TheInstalledArchiveLoadsIntoTheHostAndShowsTheItem) {
  test::guiApp();
  const fs::path base = tempHome();
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  // The path is worked out from the environment on each call, so the variables have to be set
  // before this line.
  const std::string bundles = mailhost::MailHostSettings::bundlesDir();
  EXPECT_EQ(bundles, (base / "data" / "VexaMail" / "Bundles").string() + "/");
  fs::create_directories(bundles);
  ASSERT_TRUE(
      unzip(std::string(VX_BINARY_DIR) + "/mailplugin/VXMailPlugin.mailbundle.zip", bundles));
  ASSERT_TRUE(fs::exists(fs::path(bundles) / "VXMailPlugin.mailbundle/Contents/Info.json"));

  // The settings as the installer writes them.
  fs::create_directories(base / "config" / "VexaMail");
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before load() reads it. Both values are texts here, which takes them through the numeric text
  // branch.
  std::ofstream(base / "config" / "VexaMail" / "settings.json")
      << R"({"EnableBundles": "1", "BundleCompatibilityVersion": "3"})";
  ASSERT_TRUE(mailhost::MailHostSettings::load().bundlesAllowed());

  // The host program uses this same registry. The host classes go in before the bundles load,
  // since the plug-in's principal class is expected to have MVMailBundle as its superclass.
  auto& registry = mailhost::ClassRegistry::shared();
  mailhost::registerHostClasses(registry);
  const auto loaded = mailhost::loadBundles(registry, bundles);
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_TRUE(loaded[0].loaded) << loaded[0].error;
  EXPECT_EQ(loaded[0].principalClass, "VXLoadFromPlugin");
  mailrt::Class* principal = registry.lookUpClass("VXLoadFromPlugin");
  ASSERT_NE(principal, nullptr);
  EXPECT_EQ(principal->superclass()->name(), "MVMailBundle");
  // The list is process-wide and compared whole, so this also fails if the class registers twice
  // or another test in the process has loaded a bundle.
  EXPECT_EQ(mailhost::registeredBundles(), std::vector<std::string>{"VXLoadFromPlugin"});
  EXPECT_NE(registry.imageNamed("logo.png"), nullptr);

  mailhost::ComposeWindow window(registry);
  window.show();
  // The control's visibility and the screenshot mean something only once the window is really on
  // screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(std::count(window.shownIdentifiers().begin(), window.shownIdentifiers().end(),
                       "VXToolbarItem"),
            2);
  // The host's own item table has no such identifier, so a widget for it depends on the plug-in
  // having been loaded.
  QWidget* control = window.widgetFor("VXToolbarItem");
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->isVisible());
  // Runs the event loop a little longer so that pending painting can finish before the picture is
  // taken.
  QTest::qWait(200);
  test::saveScreenshot(&window, "mail-compose-toolbar");
}

TEST(BundleLoad, SettingsAndBundlesThatAreRefused) {
  test::guiApp();
  const fs::path base = tempHome();
  const fs::path settings = base / "settings.json";
  // Covers numbers, a boolean and numeric texts, then each way to be refused: switched off,
  // version 2 below the minimum of 3, no version (which stays 0), and text that is not JSON.
  const std::pair<const char*, bool> cases[] = {
      {R"({"EnableBundles": 1, "BundleCompatibilityVersion": 3})", true},
      {R"({"EnableBundles": true, "BundleCompatibilityVersion": "4"})", true},
      {R"({"EnableBundles": "0", "BundleCompatibilityVersion": "3"})", false},
      {R"({"EnableBundles": "1", "BundleCompatibilityVersion": "2"})", false},
      {R"({"EnableBundles": "1"})", false},
      {"not json", false}};
  for (const auto& [text, allowed] : cases) {
    // Each pass truncates the same file, so nothing of the previous case is left in it.
    std::ofstream(settings) << text;
    EXPECT_EQ(mailhost::MailHostSettings::load(settings.string()).bundlesAllowed(), allowed)
        << text;
  }
  EXPECT_FALSE(mailhost::MailHostSettings::load((base / "missing.json").string()).bundlesAllowed());

  // A bundle cannot name a library outside its own folder.
  const fs::path bundle = base / "Evil.mailbundle";
  // From Contents/Linux, three steps up lead out of the bundle to the test's base folder, so the
  // name "../../../x.so" would point beside the bundle.
  fs::create_directories(bundle / "Contents" / "Linux");
  std::ofstream(bundle / "Contents" / "Info.json")
      << R"({"executable": "../../../x.so", "principalClass": "X"})";
  // A fresh registry without the host classes is enough, as both loads are expected to be refused.
  mailhost::ClassRegistry registry;
  auto result = mailhost::loadBundle(registry, bundle.string());
  EXPECT_FALSE(result.loaded);
  EXPECT_EQ(result.error, "executable is not a plain file name");
  // With neither an executable nor a principal class named, only the refusal is checked, not its
  // wording.
  std::ofstream(bundle / "Contents" / "Info.json") << "{}";
  EXPECT_FALSE(mailhost::loadBundle(registry, bundle.string()).loaded);
}

}  // namespace
}  // namespace vx::mail
