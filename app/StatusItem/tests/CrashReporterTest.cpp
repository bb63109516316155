// Crash reports: the handler writes a report in a crashing child, and the
// scan sends new reports oldest first and remembers the newest sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app/StatusItem/CrashHandler.h"
#include "app/StatusItem/QVCrashReporter.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the reporter against the local service with a temporary folder and a clock fixed at
// 5,000,000 ms. stored_ plays the remembered time through the two callbacks, so it outlives the
// short-lived reporters and each scan continues where the last one stopped.
class CrashReporterTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    signIn();
    folder_ = crashReportFolder(tmp_.path());
    fs::create_directories(folder_ + "/VexaDrive_sub");
    fs::create_directories(folder_ + "/other");
  }
  QVCrashReporter reporter() {
    return QVCrashReporter(QVCrashReporter::Deps{folder_, "VexaDrive", *client_, clock_,
                                                 [this] { return stored_; },
                                                 [this](int64_t ms) { stored_ = ms; }});
  }
  // A report written at `ms` (milliseconds since 1970).
  void report(const std::string& relative, int64_t ms) {
    // The content repeats the relative path, so a sent report can be told from the others by its
    // text alone.
    const std::string path = folder_ + "/" + relative;
    TempFolder::write(path, "crash " + relative);
    const auto when = std::chrono::file_clock::from_sys(
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)));
    // The modification time is what makes a report old or new here; it is set explicitly because
    // files written in a row would all carry the present time.
    fs::last_write_time(path, when);
  }
  // Collects the file part of each 9800 request in the order received, and checks the fixed parts
  // on the way. Failed requests are included, since the list holds what arrived and not what was
  // accepted.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : service_->requests()) {
      if (r.command() != "9800") continue;
      EXPECT_EQ(r.parts[0].content, "0");
      EXPECT_EQ(r.parts[1].content, "VexaDrive for Linux Crash Report");
      EXPECT_EQ(r.parts[3].fileName, "QVCrashReport");
      out.push_back(r.parts[3].content);
    }
    return out;
  }

  TempFolder tmp_;
  std::string folder_;
  ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::milliseconds(5'000'000))};
  std::optional<int64_t> stored_;
};

TEST_F(CrashReporterTest, TheFirstScanOnlyRemembersItsTime) {
  report("VexaDrive_1.crash", 1'000'000);
  reporter().checkForNewCrashesWithSync();
  // The clock's time is stored, not the report's 1,000,000, so reports that were there before the
  // first scan are not sent later.
  EXPECT_EQ(stored_, std::optional<int64_t>(5'000'000));
  EXPECT_TRUE(sent().empty());
}

TEST_F(CrashReporterTest, NewReportsGoOldestFirstAndTheNewestSentIsRemembered) {
  stored_ = 2'000'000;
  report("VexaDrive_a.crash", 2'000'000);  // same time: not new
  report("VexaDrive_z.crash", 3'000'000);  // enumerated in any order
  report("VexaDrive_sub/VexaDrive_b.crash", 4'000'000);
  report("VexaDrive_m.crash", 2'500'000);
  report("other/VexaDrive_c.crash", 4'500'000);  // not below the bundle's name
  report("Other_d.crash", 4'600'000);
  reporter().checkForNewCrashesWithSync();
  EXPECT_EQ(sent(), (std::vector<std::string>{"crash VexaDrive_m.crash", "crash VexaDrive_z.crash",
                                              "crash VexaDrive_sub/VexaDrive_b.crash"}));
  // The newest report sent was written at 4,000,000. Neither the skipped files at 4,500,000 and
  // 4,600,000 nor the clock's 5,000,000 may move the mark.
  EXPECT_EQ(stored_, std::optional<int64_t>(4'000'000));
}

TEST_F(CrashReporterTest, AFailureStopsThePassAndIsOfferedAgain) {
  stored_ = 1'000;
  report("VexaDrive_old.crash", 2'000);
  report("VexaDrive_new.crash", 3'000);
  movari::local::Fault fault;
  fault.command = "9800";
  fault.headers = {{"e", "9000"}};
  // One failure only: the first pass meets it on the older report, and the second pass gets
  // through.
  fault.times = 1;
  service_->addFault(fault);
  reporter().checkForNewCrashesWithSync();
  // Only the older one was tried; the newer one waits behind it.
  EXPECT_EQ(sent(), std::vector<std::string>{"crash VexaDrive_old.crash"});
  EXPECT_EQ(stored_, std::optional<int64_t>(1'000));
  // Empties the request list, so the next sent() shows the second pass alone.
  service_->clearRequests();
  reporter().checkForNewCrashesWithSync();
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"crash VexaDrive_old.crash", "crash VexaDrive_new.crash"}));
  EXPECT_EQ(stored_, std::optional<int64_t>(3'000));
}

// The crash happens in a forked child, so the test process survives to look at the result. The
// child leaves through _exit, which skips the exit handlers it inherited. Exit codes 3 (handler
// not installed) and 4 (signal survived) both fail the WIFSIGNALED check, and the printed status
// tells them apart.
TEST(CrashHandlerTest, ACrashLeavesAReportAndStillEndsTheProcess) {
  TempFolder tmp;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!installCrashHandler(tmp.path(), "VexaDrive")) ::_exit(3);
    ::raise(SIGABRT);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const std::string folder = crashReportFolder(tmp.path());
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(folder)) reports.push_back(e.path());
  ASSERT_EQ(reports.size(), 1u);
  const std::string name = reports[0].filename().string();
  EXPECT_EQ(name.rfind("VexaDrive_", 0), 0u) << name;
  // The name carries the process id of the child.
  EXPECT_NE(name.find("_" + std::to_string(child) + ".crash"), std::string::npos) << name;
  EXPECT_EQ(fs::status(reports[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = TempFolder::read(reports[0].string());
  EXPECT_NE(text.find("Signal: " + std::to_string(SIGABRT)), std::string::npos) << text;
  EXPECT_NE(text.find("Backtrace:"), std::string::npos);
}

}  // namespace
}  // namespace vx::testing
