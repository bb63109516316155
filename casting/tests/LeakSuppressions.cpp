// Fontconfig keeps its caches for the life of the process, which the leak
// checker reports once the windows have laid out text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
