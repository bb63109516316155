// The program's usage text and the options that ask for it. main() looks
// at the arguments before anything of Qt exists, so `VexaDrive --help`
// needs no display and starts nothing.
//
// Threading: any thread; printUsage() writes to the stream given.
#pragma once

#include <cstdio>
#include <string>

namespace vx {

// "--help" or "-h".
bool isHelpOption(const std::string& argument);

// The whole usage: the program's own start, the --command forms and the
// exit status of --command.
void printUsage(std::FILE* out);

}  // namespace vx
