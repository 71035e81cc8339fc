// Faults that tests make happen inside the reader, where the system would
// fail: a mapping refused, an allocation refused, a thread not started. Each
// count is how many more of its kind fail; all are 0 outside tests.
//
// Threads: any thread may set and take them.
#pragma once

#include <atomic>

namespace veldan {

struct ReaderFaults {
    std::atomic<int> mappings{0};      // mmap of a tile fails with ENOMEM
    std::atomic<int> allocations{0};   // opening a tile throws std::bad_alloc
    std::atomic<int> threadStarts{0};  // starting a helper thread throws std::system_error
    std::atomic<int> arcTables{0};     // growing a profile's cosines of its samples throws std::bad_alloc
};

ReaderFaults& readerFaults();

// Whether a fault of this kind is due now: takes one from its count.
inline bool readerFaultDue(std::atomic<int>& count) {
    int left = count.load(std::memory_order_relaxed);
    while (left > 0 && !count.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left > 0;
}

}  // namespace veldan
