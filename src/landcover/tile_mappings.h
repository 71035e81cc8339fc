// The tile files that a run's lookup states share across their threads, each
// open and mapped once, and the guard that turns a bus error from a file cut
// short under its mapping into a failed read.
//
// Threads: a TileMappings is shared by the run's owner state and its helpers;
// every member may be called from any of their threads at once. A TileFile
// never changes after it is handed out. readCode may be called from any
// thread; the guard's signal handler is installed once for the process, by
// the first mapping.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "files/outside_file.h"
#include "landcover/tile_format.h"

namespace veldan {

// What tells one state of a file from another: the file itself and when it
// last changed.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modified = 0, changed = 0, links = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the open file now; false when it cannot be had.
bool currentIdentity(const FileHandle& file, FileIdentity& id);
// Whether the open file is still as seen and still has a name.
bool asSeen(const FileHandle& file, const FileIdentity& seen);
// Whether the name leads to the file seen.
bool nameLeadsTo(const std::filesystem::path& path, const FileIdentity& seen);

std::int64_t pageBytes();

// One key for a tile, as the tables hold it.
std::uint32_t packKey(const TileKey& key);

// A tile file, mapped whole at the size of its kind. Where no mapping can be
// made, its records are read from its descriptor instead; where the process
// is short of descriptors, the mapping is kept without one. A file opened by
// a map that reads by call is mapped only when a lookup first wants the
// mapping, so that such a map makes and unmakes no mappings.
class TileFile {
public:
    TileFile(FileHandle file, const FileIdentity& seen, TileKind kind);
    ~TileFile();
    TileFile(const TileFile&) = delete;
    TileFile& operator=(const TileFile&) = delete;

    // Maps the file; false, with errno, when the mapping cannot be made. A
    // mapped file that is not to keep its descriptor closes it. Before it is
    // handed out.
    bool map(bool keepDescriptor);
    // Leaves the mapping to the first lookup that wants it (mapping()).
    // Before it is handed out.
    void mapWhenWanted() { whenWanted_ = true; }
    // The mapping, made now if it was left until wanted; nullptr when none
    // was or can be made. Any thread.
    const unsigned char* mapping() const;

    // Closed for a mapping kept without its descriptor.
    const FileHandle& file() const { return file_; }
    const FileIdentity& seen() const { return seen_; }  // when it was opened
    // The mapping; nullptr when none was made (yet).
    const unsigned char* base() const { return base_.load(std::memory_order_acquire); }
    std::size_t length() const { return length_; }

    // The file's identity now: from its descriptor, or where it has none,
    // from the name that led to it.
    bool identityNow(const std::filesystem::path& path, FileIdentity& id) const;
    // Whether it is still as seen and still has a name; where it has no
    // descriptor, whether the name still leads to it as seen.
    bool asSeen(const std::filesystem::path& path, const FileIdentity& seen) const;

private:
    FileHandle file_;
    FileIdentity seen_;
    mutable std::atomic<const unsigned char*> base_{nullptr};
    std::size_t length_ = 0;
    bool whenWanted_ = false;
    mutable std::once_flag wanted_;
};

// The tile files of one run's lookup states, by key; a file is closed with
// the last state that holds it. A tile is opened under its own lock, so that
// threads entering it together share one mapping.
class TileMappings {
public:
    TileMappings() = default;
    ~TileMappings();
    TileMappings(const TileMappings&) = delete;
    TileMappings& operator=(const TileMappings&) = delete;

    // Opens the tile's file for `take`, or nothing.
    using Opener = std::function<std::shared_ptr<TileFile>()>;
    // The tile's file: the one open already while its name still leads to it
    // and it has not changed since, else the one `open` gives.
    std::shared_ptr<const TileFile> take(const TileKey& key, const std::filesystem::path& path, const Opener& open);
    // The tile's file if a state holds it now.
    std::shared_ptr<const TileFile> held(const TileKey& key);

    // A new map: each file is checked again the first time it is taken in
    // it; until then, once checked, it is handed out as it is.
    void startMap() { map_.fetch_add(1, std::memory_order_relaxed); }
    // A state found the tile's file changed: the next take checks it again.
    void changed(const TileKey& key);

private:
    struct Slot {
        std::mutex mutex;
        std::weak_ptr<const TileFile> file;
        std::uint64_t checkedInMap = 0;
    };
    // Found without a lock: a map's threads enter the same tiles at once.
    // A slot, once made, stays as long as the mappings (a few dozen bytes a
    // tile the run has read); nullptr for a key that is no tile.
    Slot* slotOf(const TileKey& key, bool make);

    static constexpr int columnsOfKeys = 360, rowsOfKeys = 180;  // west edges 0..359, south edges -90..89
    using Column = std::array<std::atomic<Slot*>, rowsOfKeys>;
    std::array<std::atomic<Column*>, columnsOfKeys> columns_{};
    std::atomic<std::uint64_t> map_{1};
};

// The 16-bit code at `at`, which lies in `file`'s mapping; false when its
// page is gone (the file shrank under the mapping). Any other bus error goes
// to the handler that was there before.
bool readCode(const TileFile& file, const unsigned char* at, std::int16_t& code);

}  // namespace veldan
