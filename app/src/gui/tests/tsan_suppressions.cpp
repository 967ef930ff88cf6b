// Mesa's software renderer (swrast_dri.so) is not instrumented: its worker threads' own
// locking shows up as races with the frames our tests read back. Reports whose stacks pass
// through it are that driver's business and are suppressed; races in our code still fail.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:swrast_dri.so\n"; }
#endif
