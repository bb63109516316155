// The test keeps its QApplication until the process ends; what the font
// library caches for it is then still held at exit. Nothing of the
// application, the plug-in or the host is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
