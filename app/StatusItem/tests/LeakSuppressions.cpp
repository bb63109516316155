// fontconfig keeps its font caches for the life of the process and Qt never
// releases them; the leak checker would report them at exit of every test
// that draws text. Nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
