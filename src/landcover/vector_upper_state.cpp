// Code that ran before the profile sampling (the drawing libraries) can leave
// the upper halves of the AVX registers dirty; on many x86 cores every SSE
// instruction after that pays a state-transition penalty. Measured in
// veldan-render on a 1000 km map at N = 550: 0.60 s of CPU before the clear,
// 0.11 s after. The clear itself is one instruction.
#include "landcover/vector_upper_state.h"

namespace veldan {

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

__attribute__((target("avx"))) void zeroUpper() { __builtin_ia32_vzeroupper(); }

}  // namespace

void clearUpperVectorHalves() {
    static const bool hasAvx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    if (hasAvx) zeroUpper();
}
#else
void clearUpperVectorHalves() {}
#endif

}  // namespace veldan
