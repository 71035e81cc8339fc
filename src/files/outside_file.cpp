#include "files/outside_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <vector>

namespace veldan {

namespace {

std::string reason(int error) { return std::strerror(error); }

constexpr std::string_view temporarySuffix = ".part";
constexpr std::size_t temporaryRandomChars = 8;

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

constexpr std::time_t staleSeconds = 60;

// What GDAL makes beside a file it writes by name: its own side file, and
// the overviews of a cloud-optimized copy while it builds them.
constexpr std::string_view companionSuffixes[] = {".aux.xml", ".ovr.tmp", ".msk.ovr.tmp", ".ovr", ".msk"};

void unlinkWithCompanions(const std::string& path) {
    ::unlink(path.c_str());
    for (const std::string_view suffix : companionSuffixes) ::unlink((path + std::string(suffix)).c_str());
}

// The temporaries this process is writing and the files to go with a stop,
// so that a stop signal can take them away before the process ends. Never
// destroyed: a stop may come while the process ends.
struct StopCleanup {
    std::mutex mutex;
    std::set<std::string> temporaries;
    std::set<std::string> files;
};

StopCleanup& stopCleanup() {
    static StopCleanup* cleanup = new StopCleanup;
    return *cleanup;
}

void forgetTemporary(const std::string& path) {
    StopCleanup& cleanup = stopCleanup();
    const std::lock_guard lock(cleanup.mutex);
    cleanup.temporaries.erase(path);
}

// The folder a file of that name is in, as open() takes it.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether fileName is a temporary of any target.
bool isAnyTemporary(std::string_view fileName) {
    const std::size_t tail = 1 + temporaryRandomChars + temporarySuffix.size();
    return fileName.size() > tail && isTemporaryName(fileName, fileName.substr(0, fileName.size() - tail));
}

// The temporary whose companion fileName is, or empty.
std::string_view companionOf(std::string_view fileName) {
    for (const std::string_view suffix : companionSuffixes) {
        if (fileName.ends_with(suffix)) {
            const std::string_view base = fileName.substr(0, fileName.size() - suffix.size());
            if (isAnyTemporary(base)) return base;
        }
    }
    return {};
}

const char* kindOf(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

// Held on a temporary while it is written, so that no sweep takes it
// however long a writer pauses. Open-file-description locks stay with
// this descriptor when a library opens the file again and closes it.
void lockWhileWritten(int fd) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &range);
}

// Whether a live writer holds the file open for writing.
bool heldByAWriter(int fd) {
    struct flock range {};
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return false;
    return errno == EAGAIN || errno == EACCES;
}

// Held across the renames of one commit in every process: two writers of a
// raster and its side file would otherwise leave the raster of one beside the
// side file of the other. A lock on each folder, which no rename replaces,
// taken in the order of the folders' inode numbers so that two holders never
// wait for each other; a folder named twice is locked once. A folder that
// cannot be opened or locked (some network filesystems) is written without:
// the renames show what is wrong.
class FolderCommitLock {
public:
    explicit FolderCommitLock(const std::set<std::string>& folders) {
        std::vector<std::pair<std::pair<dev_t, ino_t>, int>> open;
        for (const std::string& folder : folders) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0) continue;
            if (::fstat(fd, &st) != 0) {
                ::close(fd);
                continue;
            }
            open.push_back({{st.st_dev, st.st_ino}, fd});
        }
        std::sort(open.begin(), open.end());
        for (std::size_t k = 0; k < open.size(); ++k) {
            if (k > 0 && open[k].first == open[k - 1].first) {
                ::close(open[k].second);
                continue;
            }
            while (::flock(open[k].second, LOCK_EX) != 0 && errno == EINTR) {
            }
            fds_.push_back(open[k].second);
        }
    }
    ~FolderCommitLock() {
        for (const int fd : fds_) ::close(fd);
    }
    FolderCommitLock(const FolderCommitLock&) = delete;
    FolderCommitLock& operator=(const FolderCommitLock&) = delete;

private:
    std::vector<int> fds_;
};

// The temporaries this process holds open, whichever copy of this code
// (veldan-render's GeoTIFF module has its own) made them.
std::vector<std::string> openTemporaries() {
    std::vector<std::string> found;
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing) return found;
    while (const dirent* entry = ::readdir(listing)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string path(target, static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        if (path.ends_with(" (deleted)") || slash == std::string::npos) continue;
        if (isAnyTemporary(std::string_view(path).substr(slash + 1))) found.push_back(path);
    }
    ::closedir(listing);
    return found;
}

bool writeAll(int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string temporaryNameFor(const std::string& target) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string name = target + ".";
    for (std::size_t k = 0; k < temporaryRandomChars; ++k) name += letters[pick(random)];
    name += temporarySuffix;
    return name;
}

bool isTemporaryName(std::string_view fileName, std::string_view targetName) {
    if (fileName.size() != targetName.size() + 1 + temporaryRandomChars + temporarySuffix.size() ||
        !fileName.starts_with(targetName) || !fileName.ends_with(temporarySuffix) ||
        fileName[targetName.size()] != '.') {
        return false;
    }
    const std::string_view random = fileName.substr(targetName.size() + 1, temporaryRandomChars);
    for (const char c : random) {
        if (!isLetterOrDigit(c)) return false;
    }
    return true;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int FileHandle::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FileHandle openRegularFile(const std::string& path, std::string* error) {
    FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen()) {
        if (error) *error = reason(errno);
        return {};
    }
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) {
        if (error) *error = reason(errno);
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        if (error) *error = S_ISDIR(status.st_mode) ? reason(EISDIR) : "not a regular file";
        return {};
    }
    // Reads then wait for the disk as any read of a file does.
    const int flags = ::fcntl(file.fd(), F_GETFL);
    if (flags >= 0) ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

bool readFileAt(const FileHandle& file, void* buffer, std::size_t size, off_t offset) {
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(file.fd(), at, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

std::string refusedTarget(const std::string& path) {
    struct stat st {};
    // Whatever else keeps path from being written (no folder, no right)
    // shows when the temporary is made beside it.
    if (::lstat(path.c_str(), &st) != 0) return {};
    std::string link;
    if (S_ISLNK(st.st_mode)) {
        if (::stat(path.c_str(), &st) != 0) return {};
        link = "a link to ";
    }
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return link.empty() ? reason(EISDIR) : link + "a folder, not a regular file";
    std::string kind = kindOf(st.st_mode);
    if (!link.empty()) kind = link + kind.substr(kind.find(' ') + 1);
    return kind + ", not a regular file";
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // A rename reaches the disk only with its folder. The file is in place
    // by now, so a folder that cannot be synced is no reason to call the
    // write failed.
    ::fsync(fd);
    ::close(fd);
}

void removeStaleTemporaries(const std::string& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    const int at = ::dirfd(listing);
    const std::time_t before = std::time(nullptr) - staleSeconds;
    std::set<std::string> names, companions;
    while (const dirent* entry = ::readdir(listing)) {
        if (isAnyTemporary(entry->d_name)) {
            names.insert(entry->d_name);
        } else if (!companionOf(entry->d_name).empty()) {
            companions.insert(entry->d_name);
        }
    }
    const auto removeIfStale = [&](const std::string& name, bool locked) {
        const FileHandle file(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat held {};
        // A second link is a name of a file that is also elsewhere: a tile
        // on its way to being a link to a shared file, not lost space.
        if (!file.isOpen() || ::fstat(file.fd(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid() ||
            held.st_nlink != 1 || held.st_mtime > before || (locked && heldByAWriter(file.fd()))) {
            return;
        }
        struct stat named {};
        if (::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            ::unlinkat(at, name.c_str(), 0);
        }
    };
    for (const std::string& name : names) removeIfStale(name, true);
    // What GDAL wrote beside a temporary (the overviews of a stopped export)
    // holds no lock of its own: it goes with its temporary, once that is gone.
    for (const std::string& name : companions) {
        struct stat base {};
        if (::fstatat(at, std::string(companionOf(name)).c_str(), &base, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            removeIfStale(name, false);
    }
    ::closedir(listing);
}

void removeOnStop(const std::string& path) {
    StopCleanup& cleanup = stopCleanup();
    const std::lock_guard lock(cleanup.mutex);
    cleanup.files.insert(path);
}

void keepOnStop(const std::string& path) {
    StopCleanup& cleanup = stopCleanup();
    const std::lock_guard lock(cleanup.mutex);
    cleanup.files.erase(path);
}

namespace {

// The loaded modules' entries, at most a few; written before any stop can
// ask them (a module is loaded once, kept loaded).
constexpr int mostModules = 4;
std::atomic<VeldanFilesForStop> modules[mostModules];

struct ModuleFiles {
    std::set<std::string> temporaries, files;
};

void collectModuleFile(const char* path, int temporary, void* context) {
    auto& into = *static_cast<ModuleFiles*>(context);
    (temporary ? into.temporaries : into.files).insert(path);
}

ModuleFiles modulesFiles(int forGood) {
    ModuleFiles found;
    for (const auto& module : modules)
        if (const VeldanFilesForStop give = module.load()) give(forGood, collectModuleFile, &found);
    return found;
}

// What removeForStop took, for removeAgainForStop.
std::set<std::string>& takenForStop() {
    static auto* const taken = new std::set<std::string>;
    return *taken;
}

}  // namespace

void takeAlsoForStop(VeldanFilesForStop module) {
    // A module linked into the program (in tests) shares this copy.
    if (module == &giveFilesForStop) return;
    for (auto& slot : modules) {
        VeldanFilesForStop none = nullptr;
        if (slot.load() == module || slot.compare_exchange_strong(none, module)) return;
    }
}

void giveFilesForStop(int forGood, void (*each)(const char* path, int temporary, void* context), void* context) {
    StopCleanup& cleanup = stopCleanup();
    const auto give = [&] {
        for (const std::string& path : cleanup.temporaries) each(path.c_str(), 1, context);
        for (const std::string& path : cleanup.files) each(path.c_str(), 0, context);
    };
    if (forGood) {
        // Held until the process ends: no temporary is made or renamed
        // after the names are given.
        cleanup.mutex.lock();
        give();
        return;
    }
    const std::lock_guard lock(cleanup.mutex);
    give();
}

void removeForStop() {
    StopCleanup& cleanup = stopCleanup();
    std::set<std::string> folders;
    {
        const std::lock_guard lock(cleanup.mutex);
        for (const std::string& path : cleanup.temporaries) folders.insert(folderOf(path));
    }
    for (const std::string& path : modulesFiles(0).temporaries) folders.insert(folderOf(path));
    for (const std::string& path : openTemporaries()) folders.insert(folderOf(path));
    // Never released, nor the mutexes: the process ends next. The folders'
    // locks wait for a commit's renames under way, in this process or
    // another, and let none begin after them, so that a pair put in place
    // together is either in place or not. A module renames under the same
    // folder locks before it takes its own mutex, so its list is asked for
    // good only now.
    static FolderCommitLock* const held = new FolderCommitLock(folders);
    (void)held;
    cleanup.mutex.lock();
    ModuleFiles theirs = modulesFiles(1);
    // Looked at again under the locks: what was renamed meanwhile is a
    // target now.
    std::set<std::string>& taken = takenForStop();
    for (const std::string& path : openTemporaries()) taken.insert(path);
    taken.insert(cleanup.temporaries.begin(), cleanup.temporaries.end());
    taken.insert(theirs.temporaries.begin(), theirs.temporaries.end());
    for (const std::string& path : taken) unlinkWithCompanions(path);
    for (const std::string& path : cleanup.files) ::unlink(path.c_str());
    for (const std::string& path : theirs.files) ::unlink(path.c_str());
    cleanup.temporaries.clear();
    cleanup.files.clear();
}

void removeAgainForStop() {
    for (const std::string& path : takenForStop()) unlinkWithCompanions(path);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), file_(std::move(other.file_)) {
    other.path_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        path_ = std::move(other.path_);
        file_ = std::move(other.file_);
        other.path_.clear();
    }
    return *this;
}

bool PendingFile::create(const std::string& target, std::string& error) {
    discard();
    if (std::string why = refusedTarget(target); !why.empty()) {
        error = why;
        return false;
    }
    removeStaleTemporaries(folderOf(target));
    // Another writer may hold a name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryNameFor(target);
        FileHandle file;
        {
            // Made and registered under the stop's lock: a stop that has
            // taken the temporaries holds it for good, so none is made after.
            StopCleanup& cleanup = stopCleanup();
            const std::lock_guard lock(cleanup.mutex);
            file = FileHandle(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (file.isOpen()) cleanup.temporaries.insert(name);
        }
        if (file.isOpen()) {
            lockWhileWritten(file.fd());
            target_ = target;
            path_ = std::move(name);
            file_ = std::move(file);
            return true;
        }
        if (errno != EEXIST) {
            error = reason(errno);
            return false;
        }
    }
    error = reason(EEXIST);
    return false;
}

bool PendingFile::write(std::string_view bytes, std::string& error) {
    int failure = 0;
    if (!isOpen()) failure = EBADF;
    if (!failure && writeAll(file_.fd(), bytes, failure)) return true;
    error = reason(failure);
    return false;
}

bool PendingFile::sync(std::string& error) {
    if (!isOpen()) {
        error = reason(EBADF);
        return false;
    }
    // By name: a library may have made the file there anew.
    const FileHandle written(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!written.isOpen() || ::fstat(written.fd(), &st) != 0) {
        error = reason(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "the temporary " + path_ + " is not a regular file";
        return false;
    }
    // A full disk or a quota may refuse the bytes only now.
    if (::fsync(written.fd()) != 0) {
        error = reason(errno);
        return false;
    }
    return true;
}

bool PendingFile::rename(std::string& error) {
    if (std::string why = refusedTarget(target_); !why.empty()) {
        error = why;
        return false;
    }
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        error = reason(errno);
        return false;
    }
    forgetTemporary(path_);
    path_.clear();
    file_.close();
    return true;
}

bool PendingFile::commit(std::string& error) {
    if (!sync(error)) return false;
    const std::string folder = folderOf(target_);
    {
        const FolderCommitLock pair({folder});
        if (!rename(error)) return false;
    }
    syncFolder(folder);
    return true;
}

void PendingFile::discard() {
    if (!path_.empty()) {
        unlinkWithCompanions(path_);
        forgetTemporary(path_);
    }
    path_.clear();
    file_.close();
}

bool commitFiles(std::initializer_list<PendingFile*> files, std::string& error) {
    std::string why;
    for (PendingFile* file : files) {
        if (!file->sync(why)) {
            error = file->target() + ": " + why;
            return false;
        }
    }
    std::set<std::string> folders;
    for (PendingFile* file : files) folders.insert(folderOf(file->target()));
    bool renamed = true;
    {
        // A stop waits for the renames too, so that it never leaves half a pair.
        const FolderCommitLock pair(folders);
        for (PendingFile* file : files) {
            if (why = refusedTarget(file->target()); !why.empty()) {
                error = file->target() + ": " + why;
                return false;
            }
        }
        for (PendingFile* file : files) {
            if (!file->rename(why)) {
                error = file->target() + ": " + why;
                renamed = false;
                break;
            }
        }
    }
    for (const std::string& folder : folders) syncFolder(folder);
    return renamed;
}

bool replaceFile(const std::string& path, std::string_view bytes, std::string& error) {
    PendingFile file;
    return file.create(path, error) && file.write(bytes, error) && file.commit(error);
}

}  // namespace veldan
