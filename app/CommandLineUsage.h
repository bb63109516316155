// The program's usage text and the check of its arguments. main() looks at
// the arguments before anything of Qt exists, so `VexaDrive --help` and a
// mistyped option need no display and start nothing.
//
// Threading: any thread; printUsage() writes to the stream given.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vx {

// "--help" or "-h".
bool isHelpOption(const std::string& argument);

// After the reason, in a restart's arguments: the user dismissed the
// keyring's question in the run that restarts, and the new run asks none
// (a start by the user asks again).
inline constexpr const char* kKeyringRefusedArgument = "--keyring-refused";

enum class StartArguments {
  Start,       // start (or reach) the instance
  Help,        // print the usage on standard output, exit 0
  UsageError,  // print `error` and the usage on standard error, exit 2
};

// Checks the arguments of a start: every argument after the program's name,
// when the first is not --command (whose own check is the command's). Taken
// are vexadrive: links and other words, a restart's reason code (a decimal
// number, negative ones too) and the options Qt reads itself (-platform,
// -style, -session and the like, with their values), and the restart's own
// kKeyringRefusedArgument. --help or -h anywhere
// asks for the usage. Any other argument that starts with "-", and a
// --command that is not first, is a usage error; `error` then holds one line
// naming it (no newline).
StartArguments checkStartArguments(const std::vector<std::string>& arguments, std::string& error);

// The whole usage: the program's own start, the --command forms and the
// exit status of --command.
void printUsage(std::FILE* out);

}  // namespace vx
