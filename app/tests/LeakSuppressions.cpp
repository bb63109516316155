// The desktop's font library keeps its caches until the process ends, and
// the leak check of the sanitizer build counts them once a window has laid
// out text. They are not ours; everything else is still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
