#include "veldan_tiles/tile_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "files/outside_file.h"

namespace veldan {

namespace {

namespace fs = std::filesystem;

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// A new empty file beside target under a name no one else has, of the form
// every writer gives its temporaries, created without following a link.
int createTemporary(const fs::path& target, fs::path& temporary, std::string& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryNameFor(target.string());
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            temporary = name;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    error = systemError("cannot create a temporary file beside " + target.string(), errno);
    return -1;
}

// A temporary with the bytes in it, on the disk and checked; its identity in st.
bool writeTemporary(const fs::path& target, const std::vector<unsigned char>& bytes, PendingFile& temporary,
                    struct stat& st, std::string& error) {
    std::error_code ec;
    const bool madeFolder = fs::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "cannot make " + target.parent_path().string() + ": " + ec.message();
        return false;
    }
    std::string why;
    if (!temporary.create(target.string(), why) ||
        !temporary.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), why) ||
        !temporary.sync(why)) {
        error = "cannot write " + target.string() + ": " + why;
        temporary.discard();
        if (madeFolder) ::rmdir(target.parent_path().c_str());  // only while empty
        return false;
    }
    if (::fstat(temporary.fd(), &st) != 0 || st.st_size != static_cast<off_t>(bytes.size())) {
        error = "cannot write " + temporary.path() + ": the file is not what was written";
        temporary.discard();
        return false;
    }
    return true;
}

bool sameFile(const struct stat& a, dev_t device, ino_t inode) { return a.st_dev == device && a.st_ino == inode; }

// The errors of link() that mean this filesystem (or this file) takes no
// more hard links, as opposed to a fault of the drive.
bool linksImpossible(int error) {
    return error == EXDEV || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
           error == EMLINK;
}

// A free name beside target for a link: reserved by creating it, then freed
// for link(), which fails with EEXIST if someone took it meanwhile.
bool freeTemporaryName(const fs::path& target, fs::path& name, std::string& error) {
    const int fd = createTemporary(target, name, error);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(name.c_str());
    return true;
}

}  // namespace

bool writeFileAtomically(const fs::path& path, const std::vector<unsigned char>& bytes, std::string& error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        error = "cannot make " + path.parent_path().string() + ": " + ec.message();
        return false;
    }
    std::string why;
    if (!replaceFile(path.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), why)) {
        error = "cannot write " + path.string() + ": " + why;
        return false;
    }
    return true;
}

TileClaim::~TileClaim() { release(); }

void TileClaim::release() {
    if (fd_ < 0) return;
    keepOnStop(lock_.string());
    // Unlinked while still locked: whoever opened the old file finds, once
    // it has the lock, that the name no longer leads to it, and tries again.
    ::unlink(lock_.c_str());
    ::close(fd_);
    fd_ = -1;
    // A build stopped before the tile was made leaves no folder of its own
    // behind; rmdir takes only empty ones, so another build's stay.
    std::error_code ec;
    if (!fs::exists(tile_, ec)) {
        for (const fs::path& folder : made_) ::rmdir(folder.c_str());
    }
    made_.clear();
}

TileClaim::State TileClaim::acquire(const fs::path& tilePath, std::string& error) {
    release();
    tile_ = tilePath;
    lock_ = tilePath;
    lock_ += ".lock";
    std::error_code ec;
    made_.clear();
    for (fs::path folder = tilePath.parent_path(); !folder.empty() && !fs::exists(folder, ec);
         folder = folder.parent_path()) {
        made_.push_back(folder);
        if (folder == folder.parent_path()) break;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::create_directories(tilePath.parent_path(), ec);
        if (ec) {
            error = "cannot make " + tilePath.parent_path().string() + ": " + ec.message();
            return State::failed;
        }
        const int fd = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0 && errno == ENOENT) continue;  // a stopped build took its empty folder away meanwhile
        if (fd < 0) {
            error = systemError("cannot open the lock file " + lock_.string(), errno);
            return State::failed;
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            error = "the lock file " + lock_.string() + " is not a regular file";
            return State::failed;
        }
        // Open-file-description locks: per descriptor like flock, and
        // carried by NFS to the server like fcntl locks.
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        int locked = ::fcntl(fd, F_OFD_SETLK, &range);
        if (locked != 0 && errno == EINVAL) locked = ::flock(fd, LOCK_EX | LOCK_NB);
        if (locked != 0) {
            const int why = errno;
            if (why == ENOLCK || why == ENOSYS || why == ENOTSUP || why == EOPNOTSUPP) {
                // A filesystem without locks (some bucket drivers): builds
                // that overlap may then build a tile twice, but each renames
                // a whole file of its own into place, so none is harmed.
                fd_ = fd;
                removeOnStop(lock_.string());
                return State::held;
            }
            ::close(fd);
            if (why == EAGAIN || why == EACCES || why == EWOULDBLOCK) return State::busy;
            error = systemError("cannot lock " + lock_.string(), why);
            return State::failed;
        }
        struct stat named {};
        if (::lstat(lock_.c_str(), &named) == 0 && sameFile(named, held.st_dev, held.st_ino)) {
            fd_ = fd;
            removeOnStop(lock_.string());  // a build ended by a stop leaves no claims
            return State::held;
        }
        ::close(fd);  // its holder removed it before we had the lock
    }
    error = "cannot hold the lock file " + lock_.string();
    return State::failed;
}

void TileClaim::removeLeftovers() const {
    if (fd_ < 0) return;
    std::error_code ec;
    const std::string target = tile_.filename().string();
    for (const fs::directory_entry& entry : fs::directory_iterator(tile_.parent_path(), ec)) {
        if (isTemporaryName(entry.path().filename().string(), target)) fs::remove(entry.path(), ec);
    }
}

namespace {

// size bytes of the code, little-endian, a whole code every two bytes.
std::vector<unsigned char> uniformBytes(LandCoverClass code, std::size_t size) {
    std::vector<unsigned char> bytes(size);
    const auto value = static_cast<std::uint16_t>(code);
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        bytes[at] = static_cast<unsigned char>(value & 0xff);  // little-endian
        bytes[at + 1] = static_cast<unsigned char>(value >> 8);
    }
    return bytes;
}

}  // namespace

std::vector<unsigned char> uniformTileBytes(TileKind kind, LandCoverClass code) {
    return uniformBytes(code, static_cast<std::size_t>(tileFileBytes(kind)));
}

SharedTiles::SharedTiles(fs::path drive) : drive_(std::move(drive)) {}

fs::path SharedTiles::sharedPath(TileKind kind, LandCoverClass code) const {
    return drive_ / "veldan" / ".same" /
           ((kind == TileKind::threeSecond ? "3s-" : "6s-") + std::to_string(static_cast<int>(code)));
}

std::string SharedTiles::fallbackReason() const {
    std::lock_guard lock(mutex_);
    return fallbackReason_;
}

std::optional<SharedTiles::Identity> SharedTiles::verifiedShared(TileKind kind, LandCoverClass code, bool recheck,
                                                                 std::string& error) {
    const Content content{kind, code};
    if (!recheck) {
        if (const auto known = verified_.find(content); known != verified_.end()) return known->second;
    }
    verified_.erase(content);
    const fs::path path = sharedPath(kind, code);
    const std::vector<unsigned char> bytes = uniformTileBytes(kind, code);

    // Trusted only when its bytes are right: a file another program wrote
    // there must not become the content of every tile linked to it.
    bool missing = false;
    {
        FileHandle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd.isOpen()) {
            missing = errno == ENOENT;
        } else if (::fstat(fd.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(bytes.size())) {
            std::vector<unsigned char> held(bytes.size());
            std::size_t got = 0;
            while (got < held.size()) {
                const ssize_t n = ::read(fd.fd(), held.data() + got, held.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (got == held.size() && held == bytes) {
                const Identity identity{st.st_dev, st.st_ino};
                verified_[content] = identity;
                return identity;
            }
        }
    }

    PendingFile temporary;
    struct stat st {};
    if (!writeTemporary(path, bytes, temporary, st, error)) return std::nullopt;
    // A missing file is linked into place so that a good one another build
    // made meanwhile is kept; a wrong one is replaced whole, never rewritten
    // (the tiles linked to it keep what they hold).
    if (missing) {
        const int linked = ::link(temporary.path().c_str(), path.c_str());
        const int why = errno;
        temporary.discard();
        if (linked == 0) {
            syncFolder(path.parent_path().string());
        } else if (why == EEXIST) {
            error = "the shared file " + path.string() + " changed while it was made";
            return std::nullopt;
        } else if (linksImpossible(why)) {
            fallbackReason_ = systemError("no hard links in " + path.parent_path().string(), why);
            return std::nullopt;
        } else {
            error = systemError("cannot make " + path.string(), why);
            return std::nullopt;
        }
    } else if (std::string why; !temporary.commit(why)) {
        error = "cannot replace " + path.string() + ": " + why;
        return std::nullopt;
    }
    const Identity identity{st.st_dev, st.st_ino};
    verified_[content] = identity;
    return identity;
}

SharedTiles::Placed SharedTiles::place(const fs::path& path, TileKind kind, LandCoverClass code, std::string& error) {
    {
        std::lock_guard lock(mutex_);
        for (const fs::path& target : {path, sharedPath(kind, code)}) {
            if (const std::string why = refusedTarget(target.string()); !why.empty()) {
                error = "cannot write " + target.string() + ": " + why;
                return Placed::refused;
            }
        }
        for (int attempt = 0; attempt < 4 && fallbackReason_.empty(); ++attempt) {
            error.clear();
            const std::optional<Identity> shared = verifiedShared(kind, code, attempt > 0, error);
            if (!shared) {
                if (!fallbackReason_.empty()) break;
                if (attempt == 3) return Placed::failed;
                continue;
            }
            std::error_code ec;
            fs::create_directories(path.parent_path(), ec);
            fs::path temporary;
            if (!freeTemporaryName(path, temporary, error)) return Placed::failed;
            const fs::path source = sharedPath(kind, code);
            if (::link(source.c_str(), temporary.c_str()) != 0) {
                const int why = errno;
                if (why == EMLINK) {
                    // This inode is full; a fresh shared file takes the next links.
                    ::unlink(source.c_str());
                    continue;
                }
                if (linksImpossible(why)) {
                    fallbackReason_ = systemError("no hard links in " + path.parent_path().string(), why);
                    break;
                }
                if (why == ENOENT || why == EEXIST) continue;
                error = systemError("cannot link " + path.string() + " to " + source.string(), why);
                return Placed::failed;
            }
            // The link names the file that was checked, not one that took
            // its place between the check and the link.
            struct stat st {};
            if (::lstat(temporary.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                !sameFile(st, shared->device, shared->inode)) {
                ::unlink(temporary.c_str());
                continue;
            }
            if (const std::string why = refusedTarget(path.string()); !why.empty()) {
                error = "cannot write " + path.string() + ": " + why;
                ::unlink(temporary.c_str());
                return Placed::refused;
            }
            if (::rename(temporary.c_str(), path.c_str()) != 0) {
                const int why = errno;
                ::unlink(temporary.c_str());
                if (why == ENOENT) continue;  // the link was taken away meanwhile
                error = systemError("cannot rename " + temporary.string() + " to " + path.filename().string(), why);
                return Placed::failed;
            }
            syncFolder(path.parent_path().string());
            return Placed::linked;
        }
        if (fallbackReason_.empty()) {
            if (error.empty()) error = "the shared file " + sharedPath(kind, code).string() + " keeps changing";
            return Placed::failed;
        }
    }
    return writeFileAtomically(path, uniformTileBytes(kind, code), error) ? Placed::copied : Placed::failed;
}

std::optional<SharedTiles::Content> SharedTiles::contentOf(const std::string& fileName) {
    TileKind kind;
    if (fileName.starts_with("3s-"))
        kind = TileKind::threeSecond;
    else if (fileName.starts_with("6s-"))
        kind = TileKind::sixSecond;
    else
        return std::nullopt;
    const std::string digits = fileName.substr(3);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return Content{kind, static_cast<LandCoverClass>(std::stoi(digits))};
}

std::vector<SharedTiles::Damaged> SharedTiles::findDamaged() {
    std::vector<Damaged> damaged;
    std::vector<struct stat> identities;
    std::vector<unsigned char> piece(256 << 10);
    std::error_code ec;
    const fs::path folder = drive_ / "veldan" / ".same";
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::optional<Content> content = contentOf(entry.path().filename().string());
        if (!content) continue;
        FileHandle fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd.isOpen() || ::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Read a piece at a time into one buffer and held against one piece
        // of the code's pattern (pieces start at even offsets, where the
        // pattern does): two whole copies of each file, zeroed and faulted
        // in, were most of the time of a start over a built drive.
        const std::size_t size = static_cast<std::size_t>(tileFileBytes(content->first));
        const std::vector<unsigned char> pattern = uniformBytes(content->second, piece.size());
        bool same = st.st_size == off_t(size);
        for (std::size_t at = 0; same && at < size; at += piece.size()) {
            const std::size_t n = std::min(piece.size(), size - at);
            same = readFileAt(fd, piece.data(), n, off_t(at)) &&
                   std::memcmp(piece.data(), pattern.data(), n & ~std::size_t{1}) == 0 &&
                   (n % 2 == 0 || piece[n - 1] == 0);
        }
        if (same) {
            std::lock_guard lock(mutex_);
            verified_[*content] = Identity{st.st_dev, st.st_ino};
            continue;
        }
        damaged.push_back({entry.path(), {}});
        identities.push_back(st);
    }
    if (damaged.empty()) return damaged;
    // Its tiles are the other names of its file.
    for (const fs::directory_entry& column : fs::directory_iterator(drive_ / "veldan", ec)) {
        if (column.path().filename() == ".same" || !column.is_directory(ec)) continue;
        for (const fs::directory_entry& tile : fs::directory_iterator(column.path(), ec)) {
            struct stat st {};
            if (::lstat(tile.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) continue;
            for (std::size_t k = 0; k < damaged.size(); ++k) {
                if (sameFile(st, identities[k].st_dev, identities[k].st_ino)) damaged[k].tiles.push_back(tile.path());
            }
        }
    }
    for (Damaged& d : damaged) std::sort(d.tiles.begin(), d.tiles.end());
    return damaged;
}

bool SharedTiles::repair(const Damaged& damaged, std::string& error) {
    const std::optional<Content> content = contentOf(damaged.path.filename().string());
    if (!content) {
        error = damaged.path.string() + " is not a shared file";
        return false;
    }
    {
        // Checked again, found wrong, and replaced whole by a fresh file.
        std::lock_guard lock(mutex_);
        if (!verifiedShared(content->first, content->second, true, error)) {
            if (error.empty()) error = "cannot rebuild " + damaged.path.string() + ": " + fallbackReason_;
            return false;
        }
    }
    for (const fs::path& tile : damaged.tiles) {
        if (place(tile, content->first, content->second, error) == Placed::failed) return false;
    }
    return true;
}

}  // namespace veldan
