// The mail host run as an unprivileged user with bundles planted by someone
// else: a bundle is loaded only when every folder and file on its way is the
// user's own, writable by no one else and no link. Each planted bundle
// carries a library that announces itself when loaded, so the output shows
// exactly whose code ran. Needs root to plant another user's files (CI runs
// as root).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mailplugin/tests/AsNobody.h"

namespace vx::mail {
namespace {

namespace fs = std::filesystem;
using test::kNobody;
using test::own;

class BundleTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::canActAsAnotherUser()) GTEST_SKIP() << "planting another user's files needs root";
    char tmpl[] = "/tmp/vx-bundle-trust.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // The host, run as nobody, must reach its folders through this one.
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
    fs::create_directories(base_ / "config" / "VexaMail");
    std::ofstream(base_ / "config" / "VexaMail" / "settings.json")
        << R"({"EnableBundles": "1", "BundleCompatibilityVersion": "3"})";
    ASSERT_TRUE(own(base_ / "config", kNobody, 0755));
    ASSERT_TRUE(own(base_ / "config" / "VexaMail", kNobody, 0755));
    ASSERT_TRUE(own(base_ / "config" / "VexaMail" / "settings.json", kNobody, 0644));
    fs::create_directories(base_ / "data" / "VexaMail");
    ASSERT_TRUE(own(base_ / "data", kNobody, 0755));
    ASSERT_TRUE(own(base_ / "data" / "VexaMail", kNobody, 0755));
  }
  void TearDown() override {
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }

  fs::path bundles() const { return base_ / "data" / "VexaMail" / "Bundles"; }

  // A bundle as the installer leaves it, all nobody's, with the planted
  // library under `library` (the name its description gives).
  void plantBundle(const fs::path& bundle, const std::string& library = "planted.so") {
    fs::create_directories(bundle / "Contents" / "Linux");
    std::ofstream(bundle / "Contents" / "Info.json")
        << R"({"executable": ")" << library << R"(", "principalClass": "Planted"})";
    fs::copy_file(VX_PLANTED_LIB, bundle / "Contents" / "Linux" / library,
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(own(bundle, kNobody, 0755));
    ASSERT_TRUE(own(bundle / "Contents", kNobody, 0755));
    ASSERT_TRUE(own(bundle / "Contents" / "Info.json", kNobody, 0644));
    ASSERT_TRUE(own(bundle / "Contents" / "Linux", kNobody, 0755));
    ASSERT_TRUE(own(bundle / "Contents" / "Linux" / library, kNobody, 0755));
  }

  test::ProgramRun runHost() {
    std::vector<std::string> env = {"HOME=" + base_.string(),
                                    "XDG_DATA_HOME=" + (base_ / "data").string(),
                                    "XDG_CONFIG_HOME=" + (base_ / "config").string(),
                                    "QT_QPA_PLATFORM=offscreen",
                                    "ASAN_OPTIONS=detect_leaks=0",
                                    "PATH=/usr/bin:/bin"};
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
      env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    return test::runAsNobody({VX_MAIL_HOST, "--check"}, env);
  }

  fs::path base_;
};

TEST_F(BundleTrust, OnlyTheUsersOwnUnwritableBundleRuns) {
  fs::create_directories(bundles());
  ASSERT_TRUE(own(bundles(), kNobody, 0700));
  // The user's own bundle: its code runs (so the marker does show a load).
  plantBundle(bundles() / "Own.mailbundle");

  // Each planted case: a name and what makes it someone else's to decide.
  struct Case {
    const char* name;
    const char* reason;  // part of the host's "failed" line
    std::function<void(const fs::path&)> plant;
  };
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_TRUE(own(elsewhere, kNobody, 0755));
  plantBundle(elsewhere / "Real.mailbundle");
  const std::vector<Case> cases = {
      {"BundleOfRoot", "belongs to another user",
       [](const fs::path& b) { ASSERT_TRUE(own(b, 0, 0755)); }},
      {"BundleGroupWritable", "writable by other users",
       [](const fs::path& b) { ASSERT_TRUE(own(b, kNobody, 0775)); }},
      {"ContentsOfRoot", "belongs to another user",
       [](const fs::path& b) { ASSERT_TRUE(own(b / "Contents", 0, 0755)); }},
      {"DescriptionOfRoot", "belongs to another user",
       [](const fs::path& b) { ASSERT_TRUE(own(b / "Contents" / "Info.json", 0, 0644)); }},
      {"DescriptionWorldWritable", "writable by other users",
       [](const fs::path& b) { ASSERT_TRUE(own(b / "Contents" / "Info.json", kNobody, 0666)); }},
      {"LinuxFolderWorldWritable", "writable by other users",
       [](const fs::path& b) { ASSERT_TRUE(own(b / "Contents" / "Linux", kNobody, 0777)); }},
      {"LibraryOfRoot", "belongs to another user",
       [](const fs::path& b) {
         ASSERT_TRUE(own(b / "Contents" / "Linux" / "planted.so", 0, 0755));
       }},
      {"LibraryWorldWritable", "writable by other users",
       [](const fs::path& b) {
         ASSERT_TRUE(own(b / "Contents" / "Linux" / "planted.so", kNobody, 0777));
       }},
      {"LibraryIsALink", "is a link",
       [&](const fs::path& b) {
         const fs::path lib = b / "Contents" / "Linux" / "planted.so";
         fs::remove(lib);
         fs::create_symlink(elsewhere / "Real.mailbundle" / "Contents" / "Linux" / "planted.so",
                            lib);
         ASSERT_TRUE(own(lib, kNobody, 0));
       }},
      {"LinuxFolderIsALink", "is a link",
       [&](const fs::path& b) {
         fs::remove_all(b / "Contents" / "Linux");
         fs::create_symlink(elsewhere / "Real.mailbundle" / "Contents" / "Linux",
                            b / "Contents" / "Linux");
         ASSERT_TRUE(own(b / "Contents" / "Linux", kNobody, 0));
       }},
  };
  for (const auto& c : cases) {
    const fs::path b = bundles() / (std::string(c.name) + ".mailbundle");
    plantBundle(b);
    c.plant(b);
  }
  // A whole bundle that is a link to one elsewhere.
  fs::create_directory_symlink(elsewhere / "Real.mailbundle", bundles() / "Linked.mailbundle");
  ASSERT_TRUE(own(bundles() / "Linked.mailbundle", kNobody, 0));

  const auto run = runHost();
  // The only code that ran is the user's own bundle's.
  EXPECT_NE(run.output.find("planted code ran: " + (bundles() / "Own.mailbundle").string()),
            std::string::npos)
      << run.output;
  size_t announcements = 0;
  for (size_t at = run.output.find("planted code ran"); at != std::string::npos;
       at = run.output.find("planted code ran", at + 1)) {
    ++announcements;
  }
  EXPECT_EQ(announcements, 1u) << run.output;
  for (const auto& c : cases) {
    const std::string line = "failed " + (bundles() / c.name).string() + ".mailbundle: ";
    const size_t at = run.output.find(line);
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.substr(at, run.output.find('\n', at) - at).find(c.reason),
              std::string::npos)
        << c.name << "\n"
        << run.output;
  }
  EXPECT_NE(run.output.find("failed " + (bundles() / "Linked.mailbundle").string() +
                            ": Linked.mailbundle is a link"),
            std::string::npos)
      << run.output;
}

TEST_F(BundleTrust, ABundleFolderOthersCanWriteLoadsNothing) {
  // Someone else made the folder (or left it writable for all) and put a
  // bundle in it before the user's host ever ran.
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const fs::path real = base_ / "real-bundles";
  const std::vector<Case> cases = {
      {"pre-made world-writable folder of another user",
       [&] { ASSERT_TRUE(own(bundles(), 0, 0777)); }},
      {"the user's own folder left world-writable",
       [&] { ASSERT_TRUE(own(bundles(), kNobody, 0777)); }},
      {"folder of another user, closed to others", [&] { ASSERT_TRUE(own(bundles(), 0, 0755)); }},
      {"folder is a link to the user's own folder",
       [&] {
         fs::rename(bundles(), real);
         fs::create_directory_symlink(real, bundles());
         ASSERT_TRUE(own(bundles(), kNobody, 0));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(bundles(), ec);
    fs::remove_all(real, ec);
    fs::create_directories(bundles());
    ASSERT_TRUE(own(bundles(), kNobody, 0700));
    plantBundle(bundles() / "Planted.mailbundle");
    c.plant();
    const auto run = runHost();
    EXPECT_EQ(run.output.find("planted code ran"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("failed " + bundles().string()), std::string::npos) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
  }
}

}  // namespace
}  // namespace vx::mail
