#include "app/CommandLineUsage.h"

namespace vx {

bool isHelpOption(const std::string& argument) { return argument == "--help" || argument == "-h"; }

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
      "--help prints this text and exits 0.\n",
      out);
}

}  // namespace vx
