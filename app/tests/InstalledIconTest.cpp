// The installed icon: every "Icon=" name of the installed desktop entry and
// file-manager actions is found in the hicolor theme `cmake --install`
// puts in place, as a PNG of the size its folder names.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "app/tests/HubWorld.h"
#include "app/tests/InstalledTree.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

TEST(InstalledIcon, EveryIconNameOfTheInstalledEntriesIsInTheHicolorTheme) {
  guiApp();
  TempDir dir;
  const std::string prefix = dir.path() + "/prefix";
  ASSERT_EQ(installBuildInto(prefix), "");

  std::set<std::string> names;
  const std::regex iconLine("^Icon=(.+)$");
  for (const char* entry : {"/share/applications/vexadrive.desktop",
                            "/share/kio/servicemenus/vexadrive-actions.desktop"}) {
    std::ifstream in(prefix + entry);
    ASSERT_TRUE(in) << entry;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, iconLine)) names.insert(m[1]);
    }
  }
  ASSERT_EQ(names, std::set<std::string>{"vexadrive"});

  const std::string theme = prefix + "/share/icons/hicolor";
  for (const std::string size : {"16", "22", "24", "32", "48", "64", "128", "256"}) {
    const std::string file = theme + "/" + size + "x" + size + "/apps/vexadrive.png";
    QImage image(QString::fromStdString(file));
    ASSERT_FALSE(image.isNull()) << file;
    EXPECT_EQ(image.width(), std::stoi(size)) << file;
    EXPECT_EQ(image.height(), std::stoi(size)) << file;
    EXPECT_TRUE(image.hasAlphaChannel()) << file;
  }
}

}  // namespace
}  // namespace vx::test
