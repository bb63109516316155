// movari-localservice: runs the local Movari service until SIGINT or SIGTERM.
//
//   movari-localservice [--data-dir DIR] [--http-port N] [--https-port N] [--no-https]
//                       [--record-requests [--no-record-contents]]
//                       [--account NAME[:PASSWORD] [--password-env VAR | --password-file PATH]]...
//                       [--client-id ID (--client-secret-env VAR | --client-secret-file PATH)]
//                       [--cast-screen NUMBER]... [--new-file-id-per-announcement]
//                       [--folder-name-taken-as-500] [--announce-newer-version]
//
// Ports default to 8080 (HTTP) and 4430 (HTTPS), the client's defaults; 0
// picks free ports. An account given again with a data dir that already has
// it gets the given password. Passwords and secrets are never printed.
// The program keeps no request log unless --record-requests asks for one
// (then the last 1000 requests, values cut to a few KB, secrets redacted;
// read through /admin/requests); --no-record-contents drops contents over
// 4 KB from it whole. --cast-screen registers a receiving screen with that
// number (digits), so a client can cast to it; the banner lists it.
// --new-file-id-per-announcement gives every announcement of a new file an
// identifier of its own, even for a name announced before and never
// committed (by default that name keeps its first identifier).
// --folder-name-taken-as-500 answers a folder creation on a taken name with
// the code -500, as some deployments of the service do, instead of -600.
// The update check names the version the client runs as the newest, so
// no update is announced; --announce-newer-version names 1.0.0 instead.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "localservice/LocalService.h"

namespace {

using movari::local::LocalService;
using movari::local::ServiceOptions;

struct AccountArg {
  std::string name;
  std::optional<std::string> password;
};

void usage() {
  std::cerr
      << "usage: movari-localservice [--data-dir DIR] [--http-port N] [--https-port N] "
         "[--no-https] [--record-requests [--no-record-contents]]\n"
         "         [--account NAME[:PASSWORD] [--password-env VAR | --password-file PATH]]...\n"
         "         [--client-id ID (--client-secret-env VAR | --client-secret-file PATH)]\n"
         "         [--cast-screen NUMBER]... [--new-file-id-per-announcement]\n"
         "         [--folder-name-taken-as-500] [--announce-newer-version]\n";
}

std::optional<std::string> readFirstLine(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> readEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<int> parsePort(const std::string& text) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 0 || v > 65535) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  ServiceOptions options;
  // Running for hours, the program keeps no request log unless asked.
  options.recordRequests = false;
  options.httpPort = 8080;
  options.httpsPort = 4430;
  std::vector<AccountArg> accounts;
  std::optional<std::string> clientSecret;
  std::vector<std::string> screens;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        std::cerr << a << " needs a value\n";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else if (a == "--data-dir") {
      if (!next(options.dataDir)) return 2;
    } else if (a == "--http-port" || a == "--https-port") {
      if (!next(v)) return 2;
      const auto port = parsePort(v);
      if (!port) {
        std::cerr << "bad port: " << v << "\n";
        return 2;
      }
      (a == "--http-port" ? options.httpPort : options.httpsPort) = *port;
    } else if (a == "--record-requests") {
      options.recordRequests = true;
    } else if (a == "--no-record-contents") {
      options.recordContents = false;
    } else if (a == "--no-https") {
      options.enableHttps = false;
    } else if (a == "--new-file-id-per-announcement") {
      options.newFileIDPerAnnouncement = true;
    } else if (a == "--folder-name-taken-as-500") {
      options.folderNameTakenAs500 = true;
    } else if (a == "--announce-newer-version") {
      options.announceNewerVersion = true;
    } else if (a == "--account") {
      if (!next(v)) return 2;
      const size_t colon = v.find(':');
      AccountArg acc;
      acc.name = v.substr(0, colon);
      if (colon != std::string::npos) acc.password = v.substr(colon + 1);
      accounts.push_back(acc);
    } else if (a == "--password-env" || a == "--password-file") {
      if (!next(v)) return 2;
      if (accounts.empty() || accounts.back().password) {
        std::cerr << a << " must follow an --account without a password\n";
        return 2;
      }
      accounts.back().password = a == "--password-env" ? readEnv(v) : readFirstLine(v);
      if (!accounts.back().password) {
        std::cerr << "no password in " << v << "\n";
        return 2;
      }
    } else if (a == "--cast-screen") {
      if (!next(v)) return 2;
      if (v.empty() || v.size() > 32 || v.find_first_not_of("0123456789") != std::string::npos) {
        std::cerr << "a cast screen is a number: " << v << "\n";
        return 2;
      }
      screens.push_back(v);
    } else if (a == "--client-id") {
      if (!next(options.clientID)) return 2;
    } else if (a == "--client-secret-env" || a == "--client-secret-file") {
      if (!next(v)) return 2;
      clientSecret = a == "--client-secret-env" ? readEnv(v) : readFirstLine(v);
      if (!clientSecret) {
        std::cerr << "no client secret in " << v << "\n";
        return 2;
      }
    } else {
      std::cerr << "unknown option: " << a << "\n";
      usage();
      return 2;
    }
  }
  for (const auto& acc : accounts) {
    if (acc.name.empty() || !acc.password) {
      std::cerr << "account '" << acc.name << "' needs a name and a password\n";
      return 2;
    }
  }
  if (!options.clientID.empty() != clientSecret.has_value()) {
    std::cerr << "--client-id and a client secret go together\n";
    return 2;
  }
  if (clientSecret) options.clientSecret = *clientSecret;

  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  LocalService service(options);
  for (const auto& acc : accounts) {
    const int64_t existing = service.accountID(acc.name);
    const bool ok = existing != 0 ? service.setPassword(existing, *acc.password)
                                  : service.addAccount(acc.name, *acc.password) != 0;
    if (!ok) {
      std::cerr << "cannot set up account '" << acc.name << "': " << service.lastError() << "\n";
      return 1;
    }
  }
  if (!service.start()) {
    std::cerr << "movari-localservice: " << service.lastError() << "\n";
    return 1;
  }
  for (const auto& screen : screens) service.addCastScreen(screen);

  std::ostringstream out;
  out << "Movari local service is running. To reach it, export:\n";
  for (const auto& [name, value] : service.environment()) {
    if (name == "MOVARI_CLIENT_SECRET") {
      out << "  # MOVARI_CLIENT_SECRET: the secret given to the service (not shown)\n";
      continue;
    }
    out << "  export " << name << "=" << value << "\n";
  }
  out << "Data: " << (options.dataDir.empty() ? "in memory" : options.dataDir) << "\n";
  for (const auto& acc : accounts) {
    out << "Account: " << acc.name << " (id " << service.accountID(acc.name) << ")\n";
  }
  for (const auto& screen : screens) out << "Cast screen: " << screen << "\n";
  out << "Admin token (X-Admin-Token header for /admin/): " << service.adminToken() << "\n";
  out << "Stop with Ctrl-C.\n";
  std::cout << out.str() << std::flush;

  int received = 0;
  sigwait(&stopSignals, &received);
  std::cout << "Stopping (" << (received == SIGINT ? "SIGINT" : "SIGTERM") << ").\n" << std::flush;
  service.stop();
  return 0;
}
