/*
 * Starts other programs through the platform layer and logs each attempt. execute and asyncExecute
 * build the same request, but the first waits and hands back the output while the second leaves
 * the waiting to a detached thread. The relaunch functions share one path: the helper is started
 * first and the termination callback runs last, since nothing could be started once this process
 * has gone. Start failures come back as errno values and are logged here, not thrown.
 */
#include "foundation/base/ProcessUtils.h"

#include <thread>

#include "foundation/base/Log.h"
#include "platform/DelayedLaunch.h"
#include "platform/Spawn.h"

namespace vx {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& s) {
  // The lead byte gives the sequence length and the first bits of the code point; each following
  // byte must look like 10xxxxxx and adds six bits.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The value is checked against the smallest one its length may carry. Bytes C0 80 decode to 0
    // in two bytes, below 0x80, so they are refused as overlong; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// The command as one line for the log: the program and each argument after
// a blank.
std::string displayText(const std::string& programPath, const std::vector<std::string>& arguments) {
  std::string display = programPath;
  for (const auto& a : arguments) display += " " + a;
  return display;
}

platform::SpawnRequest requestFor(const std::string& programPath,
                                  const std::vector<std::string>& arguments) {
  platform::SpawnRequest req;
  req.argv.push_back(programPath);
  req.argv.insert(req.argv.end(), arguments.begin(), arguments.end());
  // Only a name without a slash is looked up in PATH. argv[0] is the program as the caller wrote
  // it.
  req.searchPath = programPath.find('/') == std::string::npos;
  return req;
}

}  // namespace

void launchTargetAppAfterDelayAndTerminateAtOnce(const TerminateApp& terminate,
                                                 const std::string& targetPath,
                                                 const std::vector<std::string>& arguments,
                                                 float delaySeconds) {
  pid_t pid = -1;
  int rc =
      platform::launchAfterDelay(targetPath, arguments, static_cast<double>(delaySeconds), pid);
  if (rc != 0) {
    VXLogError("can't start the relaunch of %@: errno %d", targetPath, rc);
  } else {
    VXLogInfo("relaunch of %@ in %@ s", targetPath, platform::formatDelaySeconds(delaySeconds));
  }
  // An empty callback is skipped, and this process then keeps running.
  if (terminate) terminate();
}

void relaunchAfterDelayAndTerminateAtOnce(const TerminateApp& terminate,
                                          const std::vector<std::string>& arguments,
                                          float delaySeconds) {
  launchTargetAppAfterDelayAndTerminateAtOnce(terminate, platform::selfExecutablePath(), arguments,
                                              delaySeconds);
}

std::optional<std::string> execute(const std::string& programPath,
                                   const std::vector<std::string>& arguments) {
  VXLogInfo("Exec: %@", displayText(programPath, arguments));
  platform::SpawnRequest req = requestFor(programPath, arguments);
  // An empty input pipe: a program that reads its input sees the end at once
  // instead of waiting forever.
  req.standardInput = std::string();
  req.captureOutput = true;
  platform::SpawnResult result;
  if (int rc = platform::runProcess(req, std::nullopt, result); rc != 0) {
    VXLogError("can't start %@: errno %d", programPath, rc);
    return std::nullopt;
  }
  // How the program ended is not looked at here, so output from one that reported failure is still
  // returned.
  if (!isValidUtf8(result.standardOutput)) return std::nullopt;
  // The move is written out because a member of a local is not moved implicitly on return.
  return std::move(result.standardOutput);
}

void asyncExecute(const std::string& programPath, const std::vector<std::string>& arguments) {
  VXLogInfo("Exec: %@", displayText(programPath, arguments));
  platform::SpawnRequest req = requestFor(programPath, arguments);
  pid_t pid = -1;
  if (int rc = platform::startProcess(req, pid); rc != 0) {
    VXLogError("can't start %@: errno %d", programPath, rc);
    return;
  }
  // pid is captured by value because this function may return before the thread runs.
  std::thread([pid] {
    platform::SpawnResult ignored;
    (void)platform::waitForProcess(pid, std::nullopt, ignored);
  }).detach();
}

void renameToVexaDrive() {}

}  // namespace vx
