// The movari-localservice program: starts, prints how to reach it without
// the password, serves, and ends cleanly on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "localservice/tests/TestClient.h"

extern char** environ;

namespace movari::local {
namespace {

using testing::TempDir;

const std::string kProgram = std::string(VX_BINARY_DIR) + "/localservice/movari-localservice";

// Runs the program with its output in a file; returns its pid.
pid_t spawnProgram(const std::vector<std::string>& args, const std::string& outPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kProgram.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value after "export NAME=" in the program's output, waiting for it to
// appear while the program starts (bounded).
std::string exported(const std::string& outPath, const std::string& name, pid_t pid) {
  const std::string key = "export " + name + "=";
  for (int i = 0; i < 200; ++i) {
    const std::string out = readAll(outPath);
    if (auto p = out.find(key);
        p != std::string::npos && out.find("Stop with", p) != std::string::npos) {
      const size_t start = p + key.size();
      return out.substr(start, out.find('\n', start) - start);
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return {};
    usleep(50 * 1000);
  }
  return {};
}

TEST(ProgramTest, ServesTheAccountsItWasGivenAndStopsOnSigterm) {
  ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram;
  TempDir dir;
  const std::string out = dir.path() + "/out.txt";
  const std::string pwFile = dir.path() + "/pw";
  std::ofstream(pwFile) << "file-secret-42\n";
  const pid_t pid = spawnProgram(
      {"--data-dir", dir.path() + "/data", "--http-port", "0", "--https-port", "0", "--account",
       "demo:cmdline-secret-17", "--account", "erin", "--password-file", pwFile},
      out);
  ASSERT_GT(pid, 0);
  const std::string url = exported(out, "MOVARI_SERVICE_URL", pid);
  ASSERT_FALSE(url.empty()) << readAll(out);
  EXPECT_FALSE(exported(out, "MOVARI_CA_FILE", pid).empty());

  httplib::Client c(url);
  for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
           {"demo", "cmdline-secret-17"}, {"erin", "file-secret-42"}}) {
    auto res = c.Post("/oauth/access_token", httplib::Params{{"client_id", "c"},
                                                             {"client_secret", "s"},
                                                             {"grant_type", "password"},
                                                             {"username", name},
                                                             {"password", password}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << name;
  }

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string printed = readAll(out);
  EXPECT_EQ(printed.find("cmdline-secret-17"), std::string::npos);
  EXPECT_EQ(printed.find("file-secret-42"), std::string::npos);
  EXPECT_NE(printed.find("Account: erin"), std::string::npos);
}

TEST(ProgramTest, RefusesAnAccountWithoutPassword) {
  TempDir dir;
  const std::string out = dir.path() + "/out.txt";
  const pid_t pid = spawnProgram({"--http-port", "0", "--account", "nopw"}, out);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace movari::local
