/*
 * Runs `gio mount` for SMB shares and sorts its ending into an outcome. mount and unmount check
 * their input first and refuse what could be misread, then hand the arguments and the prompt
 * answers to run, which starts the child and waits for it up to the timeout. mount then looks at
 * gio's error text once more to tell an existing mount from a real failure. The objects keep no
 * record of what is mounted.
 */
#include "platform/GvfsMount.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/Spawn.h"

extern char** environ;

namespace vx::platform {

namespace {

bool hasLineBreakOrNul(const std::string& s) {
  // The explicit length 3 keeps the NUL in the set; without it the string would end before the
  // NUL.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool isSmbLocation(const std::string& location) {
  if (location.size() <= 6) return false;
  std::string scheme = location.substr(0, 6);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "smb://" && !hasLineBreakOrNul(location);
}

// Only `haystack` is folded, so `needle` must be in lower case.
bool containsNoCase(const std::string& haystack, const std::string& needle) {
  std::string h = haystack;
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h.find(needle) != std::string::npos;
}

// This process's environment with the locale forced to C, so gio's messages
// are the untranslated ones we recognise.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // The inherited LC_ALL is dropped so that the one added below is the only entry. LANG and the
    // other LC_ variables may stay, since LC_ALL overrides them.
    if (std::strncmp(*e, "LC_ALL=", 7) == 0 || std::strncmp(*e, "LANGUAGE=", 9) == 0) continue;
    env.emplace_back(*e);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

}  // namespace

GvfsMount::GvfsMount(std::string gioProgram, std::chrono::milliseconds timeout)
    : gio_(std::move(gioProgram)), timeout_(timeout) {}

GvfsMount::Result GvfsMount::mount(const std::string& location, const std::string& user,
                                   const std::string& password) const {
  if (!isSmbLocation(location) || hasLineBreakOrNul(user) || hasLineBreakOrNul(password)) {
    Result r;
    r.outcome = Outcome::Refused;
    r.message = "refused: not an smb location, or a line break in the credentials";
    return r;
  }
  // Answers to gio's prompts: user, domain (empty keeps the default),
  // password.
  std::string answers = user + "\n\n" + password + "\n";
  Result r = run({"mount", location}, answers);
  // gio ends with an error for a share that is mounted already, so only its message tells the two
  // apart. The match relies on the C locale set in childEnvironment.
  if (r.outcome == Outcome::Failed && containsNoCase(r.message, "already mounted")) {
    r.outcome = Outcome::AlreadyMounted;
  }
  return r;
}

GvfsMount::Result GvfsMount::unmount(const std::string& location) const {
  if (location.empty() || hasLineBreakOrNul(location) || location.front() == '-') {
    Result r;
    r.outcome = Outcome::Refused;
    return r;
  }
  return run({"mount", "-u", location}, "");
}

std::string GvfsMount::smbShareFolderName(const std::string& host, const std::string& share) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const std::string* name : {&host, &share}) {
    // "," and "=" separate the fields of the folder name and "/" would add a path level, so a name
    // holding one of them gives no result. The length 6 counts the embedded NUL.
    if (name->empty() || name->find_first_of(std::string("/,=\0\r\n", 6)) != std::string::npos) {
      return {};
    }
  }
  // Host "NAS" and share "Media" give "smb-share:server=nas,share=media".
  return "smb-share:server=" + lower(host) + ",share=" + lower(share);
}

GvfsMount::Result GvfsMount::run(const std::vector<std::string>& args,
                                 const std::string& input) const {
  SpawnRequest req;
  req.argv.push_back(gio_);
  req.argv.insert(req.argv.end(), args.begin(), args.end());
  // A bare name such as "gio" is looked up in the search path; one with a slash is used as it
  // stands.
  req.searchPath = gio_.find('/') == std::string::npos;
  req.environment = childEnvironment();
  req.standardInput = input;
  req.captureOutput = true;  // the prompts; dropped
  req.captureError = true;

  Result r;
  SpawnResult sr;
  if (runProcess(req, timeout_, sr) != 0) {
    r.outcome = Outcome::NotStarted;
    return r;
  }
  // -1 stands for a child that did not exit by itself, so it cannot be mistaken for a status of
  // gio's own.
  r.exitStatus = sr.exited ? sr.exitStatus : -1;
  r.message = sr.standardError;
  // Tested first, so that a child stopped at the timeout is not reported as an ordinary failure.
  if (sr.timedOut) {
    r.outcome = Outcome::TimedOut;
  } else if (sr.exited && sr.exitStatus == 0) {
    r.outcome = Outcome::Succeeded;
  } else {
    r.outcome = Outcome::Failed;
  }
  return r;
}

}  // namespace vx::platform
