// How tile files reach a drive: never half written, never through a link,
// and the handful of uniform contents (all sea, all land, each of the two
// sizes) stored once per drive and hard-linked under each tile's name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "landcover/tile_format.h"
#include "shared/shared_state.h"

namespace veldan {

// Makes path's folder and puts the bytes there whole (replaceFile: a
// temporary of its own name beside it, never a link followed, then a rename).
bool writeFileAtomically(const std::filesystem::path& path, const std::vector<unsigned char>& bytes,
                         std::string& error);

// The right to build one tile, held by one job of one build at a time, also
// across builds that share the drive. The lock file beside the tile goes
// with the claim.
class TileClaim {
public:
    enum class State { held, busy, failed };

    TileClaim() = default;
    ~TileClaim();
    TileClaim(const TileClaim&) = delete;
    TileClaim& operator=(const TileClaim&) = delete;

    // Makes the tile's folder if need be. error says why on failed.
    State acquire(const std::filesystem::path& tilePath, std::string& error);
    // Temporaries of this tile left by a build that was killed: only the
    // holder of the claim can be sure no one is writing them.
    void removeLeftovers() const;

private:
    void release();
    std::filesystem::path tile_;
    std::filesystem::path lock_;
    std::vector<std::filesystem::path> made_;  // folders the claim made, deepest first
    int fd_ = -1;
};

// The whole file of a tile whose every sample is code.
std::vector<unsigned char> uniformTileBytes(TileKind kind, LandCoverClass code);

// The shared files of one drive: DRIVE/veldan/.same/<3s|6s>-<code>.
class SharedTiles {
public:
    enum class Placed { linked, copied, failed, refused };

    explicit SharedTiles(std::filesystem::path drive);

    // Puts a uniform tile at path: a hard link to the shared file of its
    // content, or a plain copy where the drive cannot hold hard links.
    // The shared file is checked byte for byte before the first link.
    // refused: the tile or the shared file is there as something other
    // than a regular file, and left as it is.
    Placed place(const std::filesystem::path& path, TileKind kind, LandCoverClass code, std::string& error);

    // Why tiles were copied instead of linked; empty while links work.
    std::string fallbackReason() const;

    std::filesystem::path sharedPath(TileKind kind, LandCoverClass code) const;

    // A shared file whose bytes are not those of its name, and the tiles
    // linked to it (which hold the same wrong bytes).
    struct Damaged {
        std::filesystem::path path;
        std::vector<std::filesystem::path> tiles;
    };
    // Reads every shared file of the drive against the content its name
    // promises.
    std::vector<Damaged> findDamaged();
    // Replaces a damaged shared file with a fresh one and links its tiles
    // to that; error says why it could not.
    bool repair(const Damaged& damaged, std::string& error);

private:
    using Content = std::pair<TileKind, LandCoverClass>;
    struct Identity {
        dev_t device;
        ino_t inode;
    };
    // The content a shared file's name promises, or nothing for a name of
    // another form.
    static std::optional<Content> contentOf(const std::string& fileName);
    std::optional<Identity> verifiedShared(TileKind kind, LandCoverClass code, bool recheck, std::string& error);

    std::filesystem::path drive_;
    mutable std::mutex mutex_;
    std::map<Content, Identity> verified_;
    std::string fallbackReason_;
};

}  // namespace veldan
