// ncurses keeps its table of extended colour pairs in a tsearch tree that delscreen does not
// free; the leak checker is told so, and everything else it finds stays a failure.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:tsearch\n"; }
