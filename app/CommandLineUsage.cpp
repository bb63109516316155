/*
 * Sorts the arguments of a start into three outcomes, using plain string checks that need no Qt
 * object. checkStartArguments() looks for a help option first, then walks the list and lets
 * through words, reason codes, the restart's own flag and the options Qt reads itself. The first
 * argument that fits none of these ends the walk with an error text.
 */
#include "app/CommandLineUsage.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vx {
namespace {

// Qt's own command-line options (QGuiApplication, QApplication and the X11
// platform). Qt takes them from argv itself, so a start with them worked
// before this check and keeps working; a session manager restores programs
// with -session.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme",
    "plugin",      "qmljsdebugger",      "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",
    "display",     "geometry",           "style",
    "stylesheet"};
// These take no value, so the argument after one is checked on its own.
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};

// One leading dash is allowed and at least one digit must follow: "12" and "-12" pass, while "-",
// "--12" and "-1a" do not.
bool isReasonCode(std::string_view argument) {
  if (!argument.empty() && argument.front() == '-') argument.remove_prefix(1);
  return !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// How many arguments a Qt option at the front of `argument` takes with it
// (its value follows unless written as -name=value); -1 when not Qt's.
int qtOptionLength(std::string_view argument) {
  // Qt accepts its options with one dash or two.
  if (argument.substr(0, 2) == "--") argument.remove_prefix(1);
  // Removes the remaining dash; the caller passes only arguments that start with one, so the view
  // is not empty here.
  argument.remove_prefix(1);
  const auto equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  for (std::string_view flag : kQtFlags) {
    // A flag written with a value, such as -reverse=1, does not match and ends up as unknown.
    if (name == flag && equals == std::string_view::npos) return 1;
  }
  for (std::string_view option : kQtOptionsWithValue) {
    // "-platform xcb" gives 2, the option and the argument after it; "--platform=xcb" gives 1,
    // since the value is in the same argument.
    if (name == option) return equals == std::string_view::npos ? 2 : 1;
  }
  return -1;
}

}  // namespace

bool isHelpOption(const std::string& argument) { return argument == "--help" || argument == "-h"; }

StartArguments checkStartArguments(const std::vector<std::string>& arguments, std::string& error) {
  // A pass of its own, so that help wins wherever it stands: "--bogus --help" prints the usage
  // instead of reporting --bogus.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelpOption(argument)) return StartArguments::Help;
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Reason codes must be let through before the option lookup, which would report "-12" as
    // unknown.
    if (argument.empty() || argument.front() != '-' || isReasonCode(argument)) continue;
    if (argument == kKeyringRefusedArgument) continue;
    // Caught ahead of the lookup to give a message about its position; otherwise it would be
    // called an unknown option.
    if (argument == "--command") {
      error = "VexaDrive: --command must be the first argument";
      return StartArguments::UsageError;
    }
    const int length = qtOptionLength(argument);
    if (length < 0) {
      error = "VexaDrive: unknown option '" + argument + "'";
      return StartArguments::UsageError;
    }
    // Steps over the option's value so that it is not checked as an option itself. With "-geometry
    // -5+5" the length is 2, i moves on by 1 here and the loop's own increment passes the value. A
    // missing value only moves i past the end, which ends the loop.
    i += static_cast<size_t>(length - 1);
  }
  return StartArguments::Start;
}

// The caller picks the stream: standard output when help was asked for, standard error after a
// usage error. The exit statuses listed must stay in step with what runFileManagerCommand()
// returns.
void printUsage(std::FILE* out) {
  std::fputs(
      "usage: VexaDrive [vexadrive:LINK...]\n"
      "       VexaDrive --command openFolder\n"
      "       VexaDrive --command share|showHistory|deliver|lookOnWeb PATH...\n"
      "       VexaDrive --command copyToRootDir PATH...\n"
      "       VexaDrive --help | -h\n"
      "\n"
      "Without --command, starts VexaDrive in the tray, which keeps the VexaDrive\n"
      "folder in two-way sync with your Movari storage. vexadrive: links (such as\n"
      "vexadrive://share?hid=...) go to the instance that already runs, or to the\n"
      "one started. A restart passes its own reason code as the argument.\n"
      "\n"
      "--command NAME PATH... hands a file-manager command to the running instance\n"
      "and starts nothing else:\n"
      "  openFolder              open the VexaDrive folder (no PATH needed)\n"
      "  share PATH...           open each item's share page on the service's web site\n"
      "  showHistory PATH...     open each item's history page there\n"
      "  deliver PATH...         open each item's delivery page there\n"
      "  lookOnWeb PATH...       open each item's own page there\n"
      "  copyToRootDir PATH...   copy the items into the VexaDrive folder\n"
      "The pages are for items inside the VexaDrive folder, at most 5 per command.\n"
      "Relative paths are taken from the current folder.\n"
      "\n"
      "Exit status of --command:\n"
      "  0  every item was accepted (and, for copyToRootDir, copied)\n"
      "  1  an item was refused or a copy failed\n"
      "  2  usage error\n"
      "  3  VexaDrive is not running, or no session bus answers\n"
      "--help prints this text and exits 0; an option VexaDrive does not know\n"
      "prints this text on standard error and exits 2.\n",
      out);
}

}  // namespace vx
