/*
 * Opens the way to tile files for many threads at once: one mapping per tile, and reads that
 * survive the file shrinking underneath. A lookup asks take for a tile, which finds the tile's
 * slot without a lock, then under the slot's mutex returns the file already held, if it passes its
 * check for this map, or calls the opener. Samples then go through readCode, which announces the
 * mapping's range in a thread-local record, so that the process-wide bus error handler can jump
 * back into it. The handler must therefore be in place before a mapping's address is published,
 * and both mapping routines keep that order.
 */
#include "landcover/tile_mappings.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>

#include "landcover/reader_faults.h"

namespace veldan {

namespace {

// Times become one count of nanoseconds: 2 s and 5 ns give 2000000005, so two changes within the
// same second still differ.
FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    id.changed = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    id.links = static_cast<std::int64_t>(st.st_nlink);
    return id;
}

}  // namespace

bool currentIdentity(const FileHandle& file, FileIdentity& id) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return false;
    id = identityOf(st);
    return true;
}

// Equality covers the link count and change time too, so a file that gained a hard link no longer
// passes. The last test matters when the file had no name even when first seen.
bool asSeen(const FileHandle& file, const FileIdentity& seen) {
    FileIdentity now;
    return currentIdentity(file, now) && now == seen && now.links > 0;
}

// Compares device and inode alone; a file rewritten in place still passes here, and asSeen has to
// catch it.
bool nameLeadsTo(const std::filesystem::path& path, const FileIdentity& seen) {
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 && named.st_dev == seen.device && named.st_ino == seen.inode;
}

std::int64_t pageBytes() {
    static const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// The south edge shifted by 90 runs from 0 to 179 and fits the low 8 bits, so no two tiles share a
// key: west 9, south 50 gives 9 * 256 + 140 = 2444.
std::uint32_t packKey(const TileKey& key) {
    return static_cast<std::uint32_t>(key.westEdge) << 8 | static_cast<std::uint32_t>(key.southEdge + 90);
}

namespace {

// --- the guard ---

// The one access to mapped bytes that may meet a page gone: where this
// thread reads now, and the way back.
struct GuardedRead {
    sigjmp_buf* back = nullptr;
    const unsigned char* from = nullptr;
    const unsigned char* to = nullptr;
};
// Per thread, because a bus error from a memory access is delivered to the thread that made it.
thread_local GuardedRead guarded;

// The process's one handler for bus errors while tiles are mapped, and the
// action that was there before it.
class BusErrorGuard {
public:
    static void install() {
        static std::once_flag once;
        std::call_once(once, [] {
            struct sigaction action {};
            action.sa_sigaction = onBusError;
            action.sa_flags = SA_SIGINFO | SA_NODEFER;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGBUS, &action, &earlier());
        });
    }

private:
    static struct sigaction& earlier() {
        static struct sigaction action {};
        return action;
    }

    static void onBusError(int signal, siginfo_t* info, void* context) {
        const auto* at = static_cast<const unsigned char*>(info->si_addr);
        // Ours only when the page past a file's end is touched (BUS_ADRERR)
        // at the very bytes this thread reads under the guard.
        if (sigjmp_buf* back = guarded.back;
            back && info->si_code == BUS_ADRERR && at >= guarded.from && at < guarded.to) {
            // Disarmed before the jump: the buffer belongs to a readCode frame that is about to
            // return.
            guarded.back = nullptr;
            siglongjmp(*back, 1);
        }
        // The flag tells which of the two handler fields the earlier action filled in.
        const struct sigaction& before = earlier();
        if (before.sa_flags & SA_SIGINFO) {
            if (before.sa_sigaction) return before.sa_sigaction(signal, info, context);
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            return before.sa_handler(signal);
        }
        // No handler before: the access repeats under the default action,
        // which ends the program as it would have without us.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(SIGBUS, &fallback, nullptr);
    }
};

}  // namespace

// The length comes from the kind, not from the file's size, so the mapping can reach past the end
// of a short file; touching a page wholly beyond it raises the bus error that readCode catches.
TileFile::TileFile(FileHandle file, const FileIdentity& seen, TileKind kind)
    : file_(std::move(file)), seen_(seen), length_(static_cast<std::size_t>(tileFileBytes(kind))) {}

bool TileFile::map(bool keepDescriptor) {
    if (base()) return true;
    if (readerFaultDue(readerFaults().mappings)) {
        errno = ENOMEM;
        return false;
    }
    void* base = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, file_.fd(), 0);
    if (base == MAP_FAILED) return false;
    BusErrorGuard::install();
    base_.store(static_cast<const unsigned char*>(base), std::memory_order_release);
    // A mapping stays valid after its descriptor is closed.
    if (!keepDescriptor) file_.close();
    return true;
}

const unsigned char* TileFile::mapping() const {
    if (const unsigned char* b = base()) return b;
    if (!whenWanted_) return nullptr;
    // Once: a mapping that cannot be made now is not tried for every lookup;
    // the file is read through its descriptor.
    std::call_once(wanted_, [this] {
        // Returning normally, even on failure, completes the once-flag, so later callers get
        // nullptr without another attempt.
        if (readerFaultDue(readerFaults().mappings)) return;
        void* base = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, file_.fd(), 0);
        if (base == MAP_FAILED) return;
        BusErrorGuard::install();
        base_.store(static_cast<const unsigned char*>(base), std::memory_order_release);
    });
    return base();
}

// Without a descriptor the name may by now lead to another file; asSeen notices that by the
// differing device or inode.
bool TileFile::identityNow(const std::filesystem::path& path, FileIdentity& id) const {
    if (file_.isOpen()) return currentIdentity(file_, id);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    id = identityOf(st);
    return true;
}

bool TileFile::asSeen(const std::filesystem::path& path, const FileIdentity& seen) const {
    if (file_.isOpen()) return veldan::asSeen(file_, seen);
    FileIdentity now;
    return identityNow(path, now) && now == seen && now.links > 0;
}

TileFile::~TileFile() {
    if (const unsigned char* b = base()) ::munmap(const_cast<unsigned char*>(b), length_);
}

[[gnu::noinline]] bool readCode(const TileFile& file, const unsigned char* at, std::int16_t& code) {
    sigjmp_buf back;
    // With 0 the signal mask is not saved, which spares work on each sample but leaves unblocking
    // to the branch below.
    if (sigsetjmp(back, 0) != 0) {
        // Left by siglongjmp without the mask: a handler run with bus errors
        // blocked (as under a sanitizer's own handler) leaves them blocked,
        // and the next one would end the program.
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
        return false;
    }
    guarded.from = file.base();
    guarded.to = file.base() + file.length();
    // Set after the range, since the handler takes a non-null pointer as the sign that the range
    // holds. The fences keep the compiler from moving the two byte reads outside the armed
    // stretch.
    guarded.back = &back;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const volatile unsigned char* bytes = at;
    // Low byte first: bytes FE FF make 0xFFFE, which becomes the code -2.
    const auto raw = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarded.back = nullptr;
    code = static_cast<std::int16_t>(raw);
    return true;
}

TileMappings::Slot* TileMappings::slotOf(const TileKey& key, bool make) {
    if (key.westEdge < 0 || key.westEdge >= columnsOfKeys || key.southEdge < -90 || key.southEdge >= 90) return nullptr;
    std::atomic<Column*>& columnAt = columns_[static_cast<std::size_t>(key.westEdge)];
    Column* column = columnAt.load(std::memory_order_acquire);
    if (!column) {
        if (!make) return nullptr;
        auto made = std::make_unique<Column>();
        for (std::atomic<Slot*>& s : *made) s.store(nullptr, std::memory_order_relaxed);
        // On failure the exchange loads the winner's pointer into column, and the losing
        // allocation is freed by its unique_ptr.
        if (columnAt.compare_exchange_strong(column, made.get(), std::memory_order_acq_rel))
            column = made.release();  // else another thread's, now in column
    }
    std::atomic<Slot*>& slotAt = (*column)[static_cast<std::size_t>(key.southEdge + 90)];
    Slot* slot = slotAt.load(std::memory_order_acquire);
    if (!slot && make) {
        auto made = std::make_unique<Slot>();
        if (slotAt.compare_exchange_strong(slot, made.get(), std::memory_order_acq_rel)) slot = made.release();
    }
    return slot;
}

TileMappings::~TileMappings() {
    for (std::atomic<Column*>& c : columns_) {
        Column* column = c.load(std::memory_order_relaxed);
        if (!column) continue;
        for (std::atomic<Slot*>& s : *column) delete s.load(std::memory_order_relaxed);
        delete column;
    }
}

std::shared_ptr<const TileFile> TileMappings::take(const TileKey& key, const std::filesystem::path& path,
                                                   const Opener& open) {
    Slot* slot = slotOf(key, true);
    // A key that is no tile has no slot, so its file is opened unshared.
    if (!slot) return open();
    // Held while the file is opened: threads wanting this tile wait and then share the result,
    // while other tiles go on. The opener must not take the same tile again, or it would deadlock.
    const std::lock_guard lock(slot->mutex);
    const std::uint64_t map = map_.load(std::memory_order_relaxed);
    if (std::shared_ptr<const TileFile> f = slot->file.lock()) {
        if (slot->checkedInMap == map) return f;
        if (nameLeadsTo(path, f->seen()) && f->asSeen(path, f->seen())) {
            slot->checkedInMap = map;
            return f;
        }
    }
    std::shared_ptr<const TileFile> f = open();
    if (f) {
        // Held weakly, so the slot does not keep the file open. A replaced file lives on for the
        // states still using it, and a failed open leaves the slot as it was.
        slot->file = f;
        slot->checkedInMap = map;
    }
    return f;
}

void TileMappings::changed(const TileKey& key) {
    Slot* slot = slotOf(key, false);
    if (!slot) return;
    const std::lock_guard lock(slot->mutex);
    // Map numbers start at 1, so 0 matches none and forces the check.
    slot->checkedInMap = 0;
}

// Gives the file without checking whether it has changed; nullptr once its last holder has let go.
std::shared_ptr<const TileFile> TileMappings::held(const TileKey& key) {
    Slot* slot = slotOf(key, false);
    if (!slot) return nullptr;
    const std::lock_guard lock(slot->mutex);
    return slot->file.lock();
}

}  // namespace veldan

namespace veldan {

ReaderFaults& readerFaults() {
    static ReaderFaults faults;
    return faults;
}

}  // namespace veldan
