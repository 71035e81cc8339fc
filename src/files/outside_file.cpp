#include "files/outside_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <set>

namespace veldan {

namespace {

std::string reason(int error) { return std::strerror(error); }

constexpr std::string_view temporarySuffix = ".part";
constexpr std::size_t temporaryRandomChars = 8;

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

constexpr std::time_t staleSeconds = 60;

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
    std::set<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (isAnyTemporary(entry->d_name)) names.insert(entry->d_name);
    }
    for (const std::string& name : names) {
        const FileHandle file(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat held {};
        // A second link is a name of a file that is also elsewhere: a tile
        // on its way to being a link to a shared file, not lost space.
        if (!file.isOpen() || ::fstat(file.fd(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid() ||
            held.st_nlink != 1 || held.st_mtime > before || heldByAWriter(file.fd())) {
            continue;
        }
        struct stat named {};
        if (::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            ::unlinkat(at, name.c_str(), 0);
        }
    }
    ::closedir(listing);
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
        FileHandle file(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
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
    path_.clear();
    file_.close();
    return true;
}

bool PendingFile::commit(std::string& error) {
    if (!sync(error) || !rename(error)) return false;
    syncFolder(folderOf(target_));
    return true;
}

void PendingFile::discard() {
    if (!path_.empty()) ::unlink(path_.c_str());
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
    for (PendingFile* file : files) {
        if (why = refusedTarget(file->target()); !why.empty()) {
            error = file->target() + ": " + why;
            return false;
        }
    }
    std::set<std::string> folders;
    for (PendingFile* file : files) {
        if (!file->rename(why)) {
            error = file->target() + ": " + why;
            for (const std::string& folder : folders) syncFolder(folder);
            return false;
        }
        folders.insert(folderOf(file->target()));
    }
    for (const std::string& folder : folders) syncFolder(folder);
    return true;
}

bool replaceFile(const std::string& path, std::string_view bytes, std::string& error) {
    PendingFile file;
    return file.create(path, error) && file.write(bytes, error) && file.commit(error);
}

}  // namespace veldan
