// A workaround for x86 cores, kept apart from the sampling it serves.
#pragma once

namespace veldan {

// Clears the upper halves of the AVX registers where the CPU has them;
// nothing elsewhere. Call before a loop of scalar floating-point work that
// follows code which may have left them dirty.
void clearUpperVectorHalves();

}  // namespace veldan
