// Fontconfig keeps caches for the life of the process that the X11 platform
// never frees; they are not ours to report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libX11\nleak:libxcb\n";
}
