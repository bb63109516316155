// Mounting and unmounting network shares through GVfs with the `gio` tool.
//
// `gio mount LOCATION` asks for the credentials on its standard input, one
// answer a line ("User", "Domain", "Password"). We start it with an argument
// vector and write the answers into a pipe: the password never appears in an
// argument, the environment or any text this class returns. The child runs
// with LC_ALL=C so its messages can be recognised. A second credential prompt
// (a wrong password) reads end of file, which makes gio give up instead of
// waiting. Blocking; thread-safe; holds only its configuration.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vx::platform {

class GvfsMount {
 public:
  enum class Outcome {
    Succeeded,       // gio reported success (mounted, or unmounted)
    AlreadyMounted,  // the location was mounted before
    Failed,          // gio ended with an error (bad credentials, no server, ...)
    Refused,         // the request was not passed to gio (see mount())
    NotStarted,      // the gio program could not be started
    TimedOut,        // gio did not end in time and was killed
  };

  struct Result {
    Outcome outcome = Outcome::NotStarted;
    int exitStatus = -1;
    // gio's error output, for the log; never contains the password (gio does
    // not echo what it reads, and the password is not an argument).
    std::string message;
  };

  explicit GvfsMount(std::string gioProgram = "/usr/bin/gio",
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Mounts an "smb://" location with the user name and password, the domain
  // left at gio's default. Refused without starting gio: another scheme, or a
  // user name or password with a line break or NUL (it would answer a
  // different prompt).
  Result mount(const std::string& location, const std::string& user,
               const std::string& password) const;

  // Unmounts the mount that holds `location` (a URI or a local path).
  Result unmount(const std::string& location) const;

  // The folder name under which GVfs's FUSE bridge ($XDG_RUNTIME_DIR/gvfs)
  // shows a mounted SMB share that was mounted by an URI without a user
  // name: "smb-share:server=<host>,share=<share>", both names lower-cased
  // as GVfs does. Meant for plain host and share names (letters, digits,
  // ".", "-", "_"); empty when either name is empty or holds "/" or ",".
  static std::string smbShareFolderName(const std::string& host, const std::string& share);

 private:
  Result run(const std::vector<std::string>& args, const std::string& input) const;

  std::string gio_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vx::platform
