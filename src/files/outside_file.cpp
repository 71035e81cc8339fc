#include "files/outside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace veldan {

namespace {

std::string reason(int error) { return std::strerror(error); }

constexpr std::string_view temporarySuffix = ".part";
constexpr std::size_t temporaryRandomChars = 8;

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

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

bool replaceFile(const std::string& path, std::string_view bytes, std::string& error) {
    std::string partial;
    FileHandle file;
    // Another writer, or a stale file of a killed one, may hold a name.
    for (int attempt = 0; attempt < 100 && !file.isOpen(); ++attempt) {
        partial = temporaryNameFor(path);
        file = FileHandle(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.isOpen() && errno != EEXIST) {
            error = reason(errno);
            return false;
        }
    }
    if (!file.isOpen()) {
        error = reason(EEXIST);
        return false;
    }
    int failure = 0;
    bool written = writeAll(file.fd(), bytes, failure);
    // A full disk or a quota may refuse the bytes only at the close.
    if (::close(file.release()) != 0 && written) {
        failure = errno;
        written = false;
    }
    if (written && ::rename(partial.c_str(), path.c_str()) != 0) {
        failure = errno;
        written = false;
    }
    if (!written) {
        ::unlink(partial.c_str());
        error = reason(failure);
        return false;
    }
    return true;
}

}  // namespace veldan
