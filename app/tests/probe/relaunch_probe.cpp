// Stand-in for the application in the restart tests: appends one line with
// the wall-clock time in milliseconds and its arguments (separated by
// newlines, then an empty line) to the file named by VX_RELAUNCH_PROBE_OUT.
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("VX_RELAUNCH_PROBE_OUT");
  if (!out) return 2;
  std::FILE* f = std::fopen(out, "a");
  if (!f) return 3;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::fprintf(f, "%lld\n", static_cast<long long>(now));
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fprintf(f, "\n");
  std::fclose(f);
  return 0;
}
