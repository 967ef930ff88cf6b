// g++'s -fsanitize-coverage=trace-cmp also traces floating-point
// comparisons, and clang's libFuzzer runtime has no hooks for those: without these empty
// ones nothing that compares doubles links. Weak, so a runtime that has them wins.
extern "C" {
__attribute__((weak)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((weak)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
