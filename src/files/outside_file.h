// Files that come from outside the program: read only when they are what
// they claim to be, written whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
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

// Why a writer must leave path as it is, or empty when it may replace it:
// when nothing is there, a regular file, or a link (replaced, never
// followed) that leads to a regular file or nowhere. A folder, a device, a
// pipe or a socket, or a link to one, is refused: replacing /dev/null or a
// named pipe with a regular file breaks whoever relies on it.
std::string refusedTarget(const std::string& path);

// Syncs a folder, so that the names made or changed in it last reach the
// disk; best effort, since some filesystems refuse it.
void syncFolder(const std::string& folder);

// Removes from folder what writers killed half way left there: files of the
// temporary form, the user's own, untouched for over a minute and held by no
// live writer (each holds a lock on its temporary while it writes it), and
// what GDAL wrote beside such a temporary (its side file, the overviews of a
// cloud-optimized copy) once the temporary is gone.
void removeStaleTemporaries(const std::string& folder);

// A file that goes if a stop signal ends the process before keepOnStop
// (a lock file of a claim, say).
void removeOnStop(const std::string& path);
void keepOnStop(const std::string& path);

// For a stop signal, just before the process ends: removes the temporary
// of every PendingFile not yet in place (with what GDAL made beside it) and
// every file given to removeOnStop. Waits for a commit's renames under way,
// and lets none begin after it, so that a pair put in place together is
// either in place or not. The process must end next.
void removeForStop();
// Just before the process ends, after removeForStop: the temporaries it took
// unlinked once more by name, since a library thread still at work (GDAL
// opens the temporary it is given with O_CREAT) may have made one anew.
void removeAgainForStop();

// A module's own copy of this code (veldan-geotiff.so, veldan-tiles-gdal.so)
// keeps its temporaries apart from the program's. It hands them to the
// program's stop through the module's entry VELDAN_FILES_FOR_STOP_ENTRY: with
// forGood 0 the names as they are now, with forGood 1 the names after which
// the module makes no temporary and puts none in place (its list's lock is
// held for good: the process ends next).
using VeldanFilesForStop = void (*)(int forGood, void (*each)(const char* path, int temporary, void* context),
                                    void* context);
#define VELDAN_FILES_FOR_STOP_ENTRY "veldan_files_for_stop_v1"
// This copy's side of that entry.
void giveFilesForStop(int forGood, void (*each)(const char* path, int temporary, void* context), void* context);
// The program's side: a loaded module's entry, asked by removeForStop.
void takeAlsoForStop(VeldanFilesForStop module);

// A file written beside its target under a temporary name and put in place
// whole: synced before the rename, the folder synced after it. Errors are
// reasons without the file's name, as strerror gives them. The rename takes
// the folder's commit lock (commitFiles), and a stop signal removes the
// temporary (removeForStop).
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() { discard(); }  // a temporary not put in place goes

    // Refuses a target refusedTarget refuses, sweeps the folder's stale
    // temporaries now and then, and creates the empty temporary without
    // following a link.
    bool create(const std::string& target, std::string& error);
    bool isOpen() const { return file_.isOpen(); }
    const std::string& target() const { return target_; }
    // The temporary's name, for a library that opens files by name; it may
    // rewrite the file there, but is to leave it a regular file.
    const std::string& path() const { return path_; }
    int fd() const { return file_.fd(); }

    bool write(std::string_view bytes, std::string& error);
    // The bytes on the disk, whoever wrote them, so that no rename can
    // reach the disk before them.
    bool sync(std::string& error);
    // sync, the target checked again, the rename, the folder synced.
    bool commit(std::string& error);
    void discard();

private:
    friend bool commitFiles(std::initializer_list<PendingFile*> files, std::string& error);
    bool rename(std::string& error);

    std::string target_;
    std::string path_;
    FileHandle file_;
};

// Puts several files in place in the order given (a raster before its side
// file), and only once every one is synced and every target is still free:
// a failure before the first rename leaves every target as it was. The
// renames hold a lock on each folder (flock, the same in every process), so
// that two writers of one pair leave the files of one of them, never a mix.
// error starts with the target that failed ("PATH: reason").
bool commitFiles(std::initializer_list<PendingFile*> files, std::string& error);

// Puts bytes at path whole or not at all through a PendingFile. A link at
// path is replaced, never written through. On failure path is as it was,
// nothing of ours is left, and error says why.
bool replaceFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace veldan
