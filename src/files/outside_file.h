// Files that come from outside the program: read only when they are what
// they claim to be, written whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace veldan {

// An open file descriptor, closed with its owner.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release();
    void close();

private:
    int fd_ = -1;
};

// Opens a regular file for reading, or nothing. The open itself never waits
// (a named pipe has no writer, a device no carrier), and the kind of file is
// taken from the open descriptor, so that a file swapped between a check and
// the open cannot slip through. error, if given, says why on failure.
FileHandle openRegularFile(const std::string& path, std::string* error = nullptr);

// Reads exactly size bytes at offset; false on a short or failed read.
bool readFileAt(const FileHandle& file, void* buffer, std::size_t size, off_t offset);

// The name of a temporary a writer fills beside target before renaming it
// into place: target + "." + 8 random letters or digits + ".part". Random,
// so that nobody can place a link at the name before we come.
std::string temporaryNameFor(const std::string& target);

// Whether fileName (a name without its folder) has the form temporaryNameFor
// gives the temporaries of a file called targetName.
bool isTemporaryName(std::string_view fileName, std::string_view targetName);

// Puts bytes at path whole or not at all: they go to a new file of a unique
// name beside it, created without following a link, which then replaces
// path. A link at path is replaced, never written through. On failure path
// is as it was, nothing of ours is left, and error says why.
bool replaceFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace veldan
