// Opening pages signed in: the one-time sign-in code reaches the browser
// only inside a file that nobody else can read, placed where the browser
// (plain, snap or flatpak) can read it, and never on any process's command
// line or environment; where no such file can be made safely the page opens
// without the code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/StatusItem/BrowserSandbox.h"
#include "app/StatusItem/DesktopOpener.h"
#include "app/StatusItem/tests/StatusTestSupport.h"
#include "platform/tests/UnprivilegedUser.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

// Feeds desktop entries to the parser without touching the disk. The name is later part of a
// folder path, so an unusable one must come back empty while the kind still says that the browser
// is sandboxed.
TEST(BrowserSandboxTest, DesktopEntriesTellTheSandboxAndASafeName) {
  using Kind = BrowserSandbox::Kind;
  struct Case {
    const char* what;
    std::string path;
    std::string entry;
    Kind kind;
    std::string name;
  };
  const std::string apps = "/usr/share/applications/";
  const std::string snapApps = "/var/lib/snapd/desktop/applications/";
  const std::string flatApps = "/var/lib/flatpak/exports/share/applications/";
  // `more` follows the Exec line, so its keys belong to the entry group unless it opens a group of
  // its own, as the last case does.
  const auto exec = [](const std::string& line, const std::string& more = "") {
    return "[Desktop Entry]\nType=Application\nName=Web\nExec=" + line + "\n" + more;
  };
  // Some rows show where a name comes from. "/snap/bin/chromium.browser" gives "chromium", the
  // part before the dot. "snap run --experimental-gdb brave" gives "brave", as options are passed
  // over. An entry in flatpak's export folder without other hints takes the file name less
  // ".desktop". "../../.ssh" and "org.x/../../y" give no name, since they would lead out of the
  // sandbox's folder.
  const Case cases[] = {
      {"a plain browser", apps + "firefox.desktop", exec("/usr/bin/firefox %u"), Kind::kNone, ""},
      {"a plain browser through env", apps + "b.desktop", exec("env A=1 /usr/bin/b %u"),
       Kind::kNone, ""},
      {"snapd's entry", snapApps + "firefox_firefox.desktop",
       exec("env BAMF_DESKTOP_FILE_HINT=" + snapApps +
                "firefox_firefox.desktop /snap/bin/firefox %u",
            "X-SnapInstanceName=firefox\n"),
       Kind::kSnap, "firefox"},
      {"a snap app named after the command", apps + "c.desktop",
       exec("/snap/bin/chromium.browser %U"), Kind::kSnap, "chromium"},
      {"a parallel snap instance", snapApps + "firefox_beta_firefox.desktop",
       exec("/snap/bin/firefox_beta %u", "X-SnapInstanceName=firefox_beta\n"), Kind::kSnap,
       "firefox_beta"},
      {"snap run", apps + "s.desktop", exec("/usr/bin/snap run --experimental-gdb brave %u"),
       Kind::kSnap, "brave"},
      {"a snap name that climbs", snapApps + "x_x.desktop",
       exec("/snap/bin/x %u", "X-SnapInstanceName=../../.ssh\n"), Kind::kSnap, ""},
      {"a snap entry with no name", snapApps + "y_y.desktop", exec("/usr/bin/y %u"), Kind::kSnap,
       ""},
      {"flatpak's export", flatApps + "org.mozilla.firefox.desktop",
       exec("/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=firefox "
            "--file-forwarding org.mozilla.firefox @@u %u @@",
            "X-Flatpak=org.mozilla.firefox\n"),
       Kind::kFlatpak, "org.mozilla.firefox"},
      {"a flatpak launcher elsewhere", apps + "w.desktop",
       exec("flatpak run --command=web com.example.Web %u"), Kind::kFlatpak, "com.example.Web"},
      {"a flatpak export named by its file", flatApps + "org.gnome.Epiphany.desktop",
       exec("/usr/bin/epiphany %u"), Kind::kFlatpak, "org.gnome.Epiphany"},
      {"a flatpak id with a separator", apps + "z.desktop",
       exec("/usr/bin/flatpak run z %u", "X-Flatpak=org.x/../../y\n"), Kind::kFlatpak, ""},
      {"a flatpak without an id", apps + "q.desktop", exec("/usr/bin/flatpak run --command=q"),
       Kind::kFlatpak, ""},
      {"keys outside the entry group count for nothing", apps + "g.desktop",
       exec("/usr/bin/g %u", "[Desktop Action new]\nExec=/snap/bin/g\nX-Flatpak=org.g.G\n"),
       Kind::kNone, ""},
  };
  for (const auto& c : cases) {
    const BrowserSandbox sandbox = BrowserSandbox::ofDesktopEntry(c.path, c.entry);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(sandbox.kind, c.kind) << c.what;
    EXPECT_EQ(sandbox.name, c.name) << c.what;
  }
}

constexpr char kSite[] = "https://web.movari.test";
// Distinctive enough that finding it anywhere means it leaked.
constexpr char kCode[] = "Zq7one-time-sign-in-9Xw";

// Masks off the file type and keeps the permission and special bits: 0100600 becomes "600". The
// longest result, "7777", fits the buffer with its end mark.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", mode & 07777);
  return text;
}

// The command line and environment of every process this user may read.
std::vector<std::string> everyProcessText() {
  std::vector<std::string> texts;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Only the folders of /proc with purely numeric names are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* part : {"cmdline", "environ"}) {
      std::string text = TempFolder::read(entry.path().string() + "/" + part);
      // Kernel threads, for example, have an empty command line and add nothing to search.
      if (!text.empty()) texts.push_back(pid + " " + part + ": " + text);
    }
  }
  return texts;
}

// The regular files below `root` whose content holds `needle`.
std::vector<std::string> filesHolding(const std::string& root, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, so without the second check a link to a page would be
    // reported as another file. Linked folders are not entered either, which is the iterator's
    // default.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (TempFolder::read(it->path().string()).find(needle) != std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// Stand-ins for the desktop's tools on PATH: each records its arguments and
// its whole environment; xdg-mime names the browser of the case, xdg-open
// stays alive until released so every process can be looked at while it
// runs.
class DesktopOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    statusApp();
    // Others may enter the scratch tree, so only the modes the opener
    // itself sets keep them out of a page.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    const std::string bin = tmp_.path() + "/bin";
    const std::string apps = tmp_.path() + "/data/applications";
    fs::create_directories(bin);
    fs::create_directories(apps);
    // Prints the script's own path, its arguments and its environment. The ">>" lets xdg-mime and
    // xdg-open share one record per case, so a tool that has already ended can still be checked.
    const std::string record =
        "{ printf 'argv:'; for a in \"$0\" \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; "
        "env; printf '\\n'; } >> \"$VX_SEEN/processes\"\n";
    // Answers any question with $VX_BROWSER, which each case sets to one of the entries written
    // below.
    TempFolder::write(bin + "/xdg-mime",
                      "#!/bin/sh\n" + record + "printf '%s\\n' \"$VX_BROWSER\"\n");
    // The argument is written under another name and then moved into place, so a test that sees
    // "arg" never reads half of it. The wait for "release" ends after 400 rounds of 0.05 s, about
    // 20 s, so a failed test leaves no process hanging for good.
    TempFolder::write(bin + "/xdg-open",
                      "#!/bin/sh\n" + record +
                          "printf '%s' \"$1\" > \"$VX_SEEN/arg.tmp\"\n"
                          "mv \"$VX_SEEN/arg.tmp\" \"$VX_SEEN/arg\"\n"
                          "i=0; while [ ! -e \"$VX_SEEN/release\" ] && [ $i -lt 400 ]; do "
                          "sleep 0.05; i=$((i+1)); done\n");
    for (const char* tool : {"/xdg-open", "/xdg-mime"}) {
      // The scripts need the execute bit before they can be started through PATH.
      fs::permissions(bin + tool, fs::perms::owner_all);
    }
    const auto entry = [&](const std::string& id, const std::string& exec,
                           const std::string& more = "") {
      TempFolder::write(apps + "/" + id,
                        "[Desktop Entry]\nType=Application\nName=Web\nExec=" + exec + "\n" + more);
    };
    entry("plain.desktop", "/usr/bin/firefox %u");
    entry("firefox_firefox.desktop",
          "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/"
          "firefox_firefox.desktop /snap/bin/firefox %u",
          "X-SnapInstanceName=firefox\n");
    entry("org.mozilla.firefox.desktop",
          "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=firefox "
          "--file-forwarding org.mozilla.firefox @@u %u @@",
          "X-Flatpak=org.mozilla.firefox\n");
    // Flatpak runs this browser, but the entry names no application id, so there is no sandbox
    // folder to work out.
    entry("nameless.desktop", "/usr/bin/flatpak run --command=web @@u %u @@");
    // Saved before anything is changed, including the variables that only the test body sets. An
    // unset variable is kept as nullopt, so TearDown can tell it from an empty one and unset it
    // again.
    for (const char* name :
         {"PATH", "HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "VX_SEEN", "VX_BROWSER"}) {
      const char* value = std::getenv(name);
      if (value != nullptr)
        kept_[name] = value;
      else
        kept_[name] = std::nullopt;
    }
    ::setenv("PATH", (bin + ":" + kept_["PATH"].value_or("/usr/bin:/bin")).c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp_.path() + "/data").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : kept_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  TempFolder tmp_;
  std::map<std::string, std::optional<std::string>> kept_;
};

// How the folders of one case are laid out before the opener runs.
struct Layout {
  std::string home;     // 0755, with the sandboxes' folders made as a browser leaves them
  std::string runtime;  // $XDG_RUNTIME_DIR: 0700 unless a case changes it
};

// The mode is set by chmod because the one used by create_directories depends on the umask. It
// also applies to a folder that already exists, which is how cases loosen a folder of the standard
// layout.
void makeFolder(const std::string& path, mode_t mode) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Changes the owner of the path itself, not of a link's target. Giving a folder to another user
// takes root, hence needsRoot on the cases that call this.
void giveAway(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
}

// Replaces the folder `path` by a link to a private folder beside it.
void linkInstead(const std::string& path) {
  fs::remove_all(path);
  // The target is private and belongs to the user, so being a link is the only thing that can make
  // the opener refuse it.
  makeFolder(path + "-real", 0700);
  fs::create_directory_symlink(path + "-real", path);
}

// Builds a table of browsers and folder states, then opens the same address once per row in a
// fresh folder tree. While the xdg-open script is held alive, the processes are searched for the
// code; after that the argument it got decides between two sets of checks, for an address without
// the code or for a page file holding it.
TEST_F(DesktopOpenerTest, TheSignInCodeIsReadableOnlyByTheUsersBrowserAndNeverOnACommandLine) {
  // Where the page with the code is expected: the runtime folder, the snap's folder or the
  // flatpak's folder, or nowhere, in which case the address is opened without the code.
  enum class Gets { kRuntimePage, kSnapPage, kFlatpakPage, kNoCode };
  struct Case {
    std::string what;
    const char* browser;
    std::function<void(const Layout&)> prepare;
    Gets gets;
    bool needsRoot = false;
  };
  // Both are relative to the home of the case and are the folders in which the sandboxed browsers
  // get their pages.
  const std::string snapCommon = "/snap/firefox/common";
  const std::string flatCache = "/.var/app/org.mozilla.firefox/cache";
  // Every browser meets every state of the runtime folder: only a browser
  // outside any sandbox uses that folder, and only when it is private.
  struct RuntimeState {
    const char* what;
    std::function<void(const Layout&)> prepare;
    bool isPrivate;
    bool needsRoot;
  };
  const RuntimeState runtimeStates[] = {
      {"a private runtime folder", [](const Layout&) {}, true, false},
      {"a runtime folder others may enter", [](const Layout& l) { makeFolder(l.runtime, 0755); },
       false, false},
      {"a runtime folder of another user", [](const Layout& l) { giveAway(l.runtime); }, false,
       true},
      {"a runtime folder that is a link", [](const Layout& l) { linkInstead(l.runtime); }, false,
       false},
  };
  struct Browser {
    const char* what;
    const char* entry;
    Gets inSandbox;
  };
  const Browser browsers[] = {
      {"plain browser", "plain.desktop", Gets::kRuntimePage},
      {"snap browser", "firefox_firefox.desktop", Gets::kSnapPage},
      {"flatpak browser", "org.mozilla.firefox.desktop", Gets::kFlatpakPage}};
  std::vector<Case> cases;
  // Three browsers times four states make twelve cases. The sandboxed ones expect their own folder
  // in each state; the plain browser expects a page only with the private runtime folder and
  // otherwise no code.
  for (const auto& b : browsers) {
    for (const auto& r : runtimeStates) {
      const Gets gets = b.inSandbox != Gets::kRuntimePage ? b.inSandbox
                        : r.isPrivate                     ? Gets::kRuntimePage
                                                          : Gets::kNoCode;
      cases.push_back({std::string(b.what) + ", " + r.what, b.entry, r.prepare, gets, r.needsRoot});
    }
  }
  // The page folder itself, and the sandboxes' own folders.
  const auto inRuntime = [](const Layout& l) { return l.runtime + "/vexadrive"; };
  // Each case spoils one thing in the standard layout, except the first, where a private page
  // folder is already there and must be used again. A fault in a parent folder counts too: the
  // snap's "common" stays in order while "firefox" above it becomes 0777.
  const std::vector<Case> more = {
      {"plain browser, page folder already there", "plain.desktop",
       [&](const Layout& l) { makeFolder(inRuntime(l), 0700); }, Gets::kRuntimePage},
      {"plain browser, page folder others may enter", "plain.desktop",
       [&](const Layout& l) { makeFolder(inRuntime(l), 0755); }, Gets::kNoCode},
      {"plain browser, page folder of another user", "plain.desktop",
       [&](const Layout& l) {
         // Made private first, so the owner is the only thing wrong with the folder.
         makeFolder(inRuntime(l), 0700);
         giveAway(inRuntime(l));
       },
       Gets::kNoCode, true},
      {"plain browser, page folder that is a link", "plain.desktop",
       [&](const Layout& l) { linkInstead(inRuntime(l)); }, Gets::kNoCode},
      {"snap browser never run", "firefox_firefox.desktop",
       [](const Layout& l) { fs::remove_all(l.home + "/snap"); }, Gets::kNoCode},
      {"snap browser whose folder is a link", "firefox_firefox.desktop",
       [&](const Layout& l) { linkInstead(l.home + snapCommon); }, Gets::kNoCode},
      {"snap browser whose folder others may write to", "firefox_firefox.desktop",
       [](const Layout& l) { makeFolder(l.home + "/snap/firefox", 0777); }, Gets::kNoCode},
      {"snap browser whose page folder others may enter", "firefox_firefox.desktop",
       [&](const Layout& l) { makeFolder(l.home + snapCommon + "/vexadrive", 0755); },
       Gets::kNoCode},
      {"flatpak browser never run", "org.mozilla.firefox.desktop",
       [](const Layout& l) { fs::remove_all(l.home + "/.var"); }, Gets::kNoCode},
      {"flatpak browser whose folder belongs to another user", "org.mozilla.firefox.desktop",
       [&](const Layout& l) { giveAway(l.home + flatCache); }, Gets::kNoCode, true},
      {"flatpak browser whose page folder is a link", "org.mozilla.firefox.desktop",
       [&](const Layout& l) { linkInstead(l.home + flatCache + "/vexadrive"); }, Gets::kNoCode},
      {"sandboxed browser of no known name", "nameless.desktop", [](const Layout&) {},
       Gets::kNoCode},
  };
  cases.insert(cases.end(), more.begin(), more.end());

  // The code consists of letters, digits and "-", which neither percent-encoding nor HTML escaping
  // changes, so a plain text search finds it in addresses and pages alike.
  const std::string url = std::string(kSite) + "/user/a%20b.txt?code=" + kCode + "&share=true";
  // Taking the code out also takes its "&" and leaves the rest as spelled, including "%20".
  const std::string withoutCode = std::string(kSite) + "/user/a%20b.txt?share=true";
  const UnprivilegedUser other = unprivilegedUser();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the right to switch users, folders cannot be given away, so these cases are passed
    // over and the others still run.
    if (c.needsRoot && !other.switching) continue;
    // A tree of its own for each case: pages left by earlier cases lie outside `base` and cannot
    // disturb the search for files holding the code.
    const std::string base = tmp_.path() + "/case" + std::to_string(n++);
    const std::string seen = base + "/seen";
    const Layout layout{base + "/home", base + "/runtime"};
    fs::create_directories(seen);
    makeFolder(layout.home, 0755);
    makeFolder(layout.runtime, 0700);
    // The sandboxes' folders as snapd and flatpak leave them.
    makeFolder(layout.home + "/snap", 0755);
    makeFolder(layout.home + "/snap/firefox", 0755);
    makeFolder(layout.home + snapCommon, 0755);
    makeFolder(layout.home + "/.var/app", 0755);
    makeFolder(layout.home + "/.var/app/org.mozilla.firefox", 0755);
    makeFolder(layout.home + flatCache, 0755);
    // Runs after the standard layout is complete, because it removes, loosens, links or gives away
    // folders made above.
    c.prepare(layout);
    ::setenv("HOME", layout.home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", layout.runtime.c_str(), 1);
    ::setenv("VX_SEEN", seen.c_str(), 1);
    ::setenv("VX_BROWSER", c.browser, 1);

    // The environment is set by now, and the scripts inherit it: they need VX_SEEN to know where
    // to write.
    QtDesktopOpener opener({}, std::chrono::seconds(60));
    ASSERT_TRUE(opener.openURL(url));
    // Waits with Qt's event loop running. Once "arg" exists, xdg-open is waiting for "release", so
    // it is still alive for the search below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(seen + "/arg"); }, 20000));
    // While the desktop's opener runs, no process of the machine holds the
    // code in its arguments or environment.
    for (const auto& text : everyProcessText()) {
      EXPECT_EQ(text.find(kCode), std::string::npos) << text;
    }
    // Created only after the processes were searched, as it lets the xdg-open script end.
    std::ofstream(seen + "/release").close();
    const std::string processes = TempFolder::read(seen + "/processes");
    // Shows that the script on PATH really ran and left its record; otherwise the check for a
    // missing code below would pass on an empty text.
    EXPECT_NE(processes.find("argv: [" + tmp_.path() + "/bin/xdg-open]"), std::string::npos)
        << processes;
    EXPECT_EQ(processes.find(kCode), std::string::npos) << processes;

    const std::string arg = TempFolder::read(seen + "/arg");
    if (c.gets == Gets::kNoCode) {
      // The page opens unsigned, and nothing holding the code was left
      // anywhere.
      EXPECT_EQ(arg, withoutCode);
      // Searches the whole tree of the case, so a page that was begun and then given up would be
      // found as well.
      EXPECT_EQ(filesHolding(base, kCode), std::vector<std::string>{});
      continue;
    }
    const std::string folder = c.gets == Gets::kRuntimePage ? inRuntime(layout)
                               : c.gets == Gets::kSnapPage ? layout.home + snapCommon + "/vexadrive"
                                                           : layout.home + flatCache + "/vexadrive";
    ASSERT_EQ(arg.rfind("file://" + folder + "/open-", 0), 0u) << arg;
    const std::string page = arg.substr(7);
    // Exactly one file holds the code, and it is the page that was handed over: no second copy,
    // and nothing in the scripts' records.
    EXPECT_EQ(filesHolding(base, kCode), std::vector<std::string>{page});
    // The address stands in an HTML attribute, so its "&" is written "&amp;". The closing quote in
    // the search text makes sure that nothing follows the address.
    EXPECT_NE(TempFolder::read(page).find("url=" + std::string(kSite) +
                                          "/user/a%20b.txt?code=" + kCode + "&amp;share=true\""),
              std::string::npos);
    // Only this user reads the page, in a folder only this user may list,
    // below folders nobody else may change.
    struct stat st {};
    // lstat does not follow links, so a link in place of the page would fail the next check.
    ASSERT_EQ(::lstat(page.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(octal(st.st_mode), "600");
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(octal(st.st_mode), "700");
    const std::string top = c.gets == Gets::kRuntimePage ? layout.runtime : layout.home;
    // Climbs from the parent of the page folder up to and including `top`; each parent has a
    // shorter path, so the length ends the loop. For the snap browser it visits common, firefox,
    // snap and home, for the plain browser just the runtime folder.
    for (fs::path up = fs::path(folder).parent_path(); up.string().size() >= top.size();
         up = up.parent_path()) {
      ASSERT_EQ(::lstat(up.c_str(), &st), 0) << up;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << up;
      EXPECT_EQ(st.st_uid, ::geteuid()) << up;
      // 022 are the write bits of group and others: 0755 passes and 0777 does not.
      EXPECT_EQ(st.st_mode & 022, 0u) << up;
    }
    // The mode bits were checked above; here another user really tries to get at the page, which
    // needs a process that may switch users.
    if (other.switching) {
      ActingAsUnprivilegedUser asOther(true);
      // The sandbox's folder is open to others: only the page's own folder
      // and mode keep them out.
      if (c.gets != Gets::kRuntimePage) {
        // Shows that the other user gets as far as the parent folder, so the refusals below come
        // from the page's folder. The runtime folder is itself 0700, so this does not hold for the
        // plain browser.
        EXPECT_TRUE(fs::is_directory(fs::path(folder).parent_path()));
      }
      EXPECT_EQ(std::ifstream(page).is_open(), false);
      std::error_code ec;
      // The form with an error code reports the refused listing in `ec`, where the other form
      // would throw.
      fs::directory_iterator list(folder, ec);
      EXPECT_TRUE(ec);
    }
  }
}

}  // namespace
}  // namespace vx::testing
