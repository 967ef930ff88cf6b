// cpp-httplib's shared build is not instrumented and races with itself across the worker
// threads of two servers (a global it writes while sending chunked bodies). That is the
// test peer's own business; reports whose stacks pass through it are suppressed.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif

namespace fake_service {
// Referenced by the fake so that the linker keeps this object.
void keep_tsan_suppressions() {}
}  // namespace fake_service
