// Every writer of the programs against every kind of thing that may be at
// its target: what it reports and what it leaves on the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMessageBox>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/outside_file.h"
#include "landcover/land_cover_classes.h"
#include "landcover/tile_format.h"
#include "platform/qt_platform.h"
#include "support/files.h"
#include "support/modal.h"
#include "support/run_program.h"
#include "support/tile_writer.h"
#include "veldan_render/render_arguments.h"
#include "veldan_render/render_map.h"
#include "veldan_tiles/tile_assembly.h"
#include "veldan_tiles/tile_store.h"

namespace veldan {
namespace {

namespace fs = std::filesystem;

using test::readText;

// What is below folder, by name: its kind, and for a regular file its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        struct stat st {};
        lstat(entry.path().c_str(), &st);
        if (S_ISREG(st.st_mode))
            found[name] = "file of " + std::to_string(st.st_size) + " bytes, hash " +
                          std::to_string(std::hash<std::string>{}(readText(entry.path())));
        else if (S_ISLNK(st.st_mode))
            found[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (S_ISDIR(st.st_mode))
            found[name] = "folder";
        else if (S_ISCHR(st.st_mode))
            found[name] =
                "character device " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
        else if (S_ISFIFO(st.st_mode))
            found[name] = "fifo";
        else if (S_ISSOCK(st.st_mode))
            found[name] = "socket";
        else
            found[name] = "other";
    }
    return found;
}

struct ProgramRun {
    int status = -1;
    std::vector<std::string> lines;  // of its standard error
};

ProgramRun run(const fs::path& folder, std::vector<std::string> args, const fs::path& log) {
    ProgramRun result;
    result.status = test::runProgramIn(folder, std::move(args), log);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) result.lines.push_back(line);
    return result;
}

// The working directory for the life of the object.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path before_;
};

enum class Kind { regular, linkToFile, linkToDevice, device, fifo, socket, folder, fullDisk };

enum class Expect { written, refused, failed };

struct KindCase {
    const char* what;
    Kind kind;
    Expect expect;
};

const std::string earlier = "an earlier file";

// Puts the kind of thing at path; false when this machine cannot make it.
bool place(Kind kind, const fs::path& path, const fs::path& outside) {
    fs::create_directories(path.parent_path());
    switch (kind) {
        case Kind::regular:
        case Kind::fullDisk:
            std::ofstream(path) << earlier;
            return true;
        case Kind::linkToFile:
            std::ofstream(outside) << earlier;
            fs::create_symlink(outside, path);
            return true;
        case Kind::linkToDevice:
            fs::create_symlink("/dev/null", path);
            return true;
        case Kind::device:
            return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        case Kind::fifo:
            return mkfifo(path.c_str(), 0666) == 0;
        case Kind::socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.string().size() >= sizeof address.sun_path) return false;
            std::strcpy(address.sun_path, path.c_str());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);  // the name stays
            return bound;
        }
        case Kind::folder:
            fs::create_directory(path);
            return true;
    }
    return false;
}

// Fills the filesystem of folder but for pagesLeft pages.
void fill(const fs::path& folder, int pagesLeft = 1) {
    const fs::path filler = folder / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string block(4096, 'f');
    off_t size = 0;
    while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += 4096;
    ::ftruncate(fd, std::max<off_t>(0, size - 4096 * static_cast<off_t>(pagesLeft)));
    ::close(fd);
}

// A small filesystem of its own, for the full disk; nothing when mounting
// is not allowed here.
class SmallFilesystem {
public:
    explicit SmallFilesystem(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallFilesystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

struct Writer {
    const char* what;
    std::string target;  // below the case's folder
    std::string start;   // of what it writes
    // Writes in folder (the working directory then); the program's exit
    // status, or for the functions 0 when written and 3 when not. message
    // gets what the user is told.
    std::function<int(const fs::path& folder, const fs::path& log, std::vector<std::string>& message, bool fails)>
        write;
    bool tellsTheUser = true;  // the viewer's own VELDAN.BMP fails in silence
};

class EveryWriter : public testing::Test {
protected:
    EveryWriter() {
        std::ofstream(drive / "DRIVE.DAT") << "C\n";
        test::writeTile(drive, 'C', 9, 50, test::uniformCodes(seaCode));
    }

    // The drive as the case's folder sees it: DRIVE.DAT and a link to the
    // tiles, so that a small filesystem has room for little else.
    void linkDrive(const fs::path& folder) const {
        std::ofstream(folder / "DRIVE.DAT") << "C\n";
        fs::create_directory_symlink(drive / "drive_c", folder / "drive_c");
    }

    static int render(const fs::path& folder, const fs::path& log, std::vector<std::string>& message,
                      std::vector<std::string> extra) {
        std::vector<std::string> args{VELDAN_RENDER_PROGRAM, "--centre", "9.5,50.5", "--length", "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramRun r = run(folder, args, log);
        message = r.lines;
        return r.status;
    }

    std::vector<Writer> writers() {
        const std::string tile = tileRelativePath({9, 50});
        auto fromBool = [](bool ok, const std::string& why, std::vector<std::string>& message) {
            if (!ok) message.push_back(why);
            return ok ? 0 : 3;
        };
        return {
            {"Save screen as", "shot.bmp", "BM",
             [this](const fs::path& folder, const fs::path&, std::vector<std::string>& message, bool fails) {
                 test::ModalScript script;
                 if (fails) {
                     script.expect<QMessageBox>([&](QMessageBox& box) {
                         message.push_back(box.text().toStdString());
                         box.accept();
                     });
                 }
                 const bool saved = screen.saveScreenTo(QString::fromStdString((folder / "shot.bmp").string()));
                 return saved ? 0 : 3;
             }},
            {"the viewer's VELDAN.BMP", "VELDAN.BMP", "BM",
             [](const fs::path& folder, const fs::path&, std::vector<std::string>&, bool) {
                 const InFolder here(folder);
                 RenderArguments arguments;
                 arguments.centreLon = 9.5;
                 arguments.centreLat = 50.5;
                 arguments.lengthKm = 20;
                 RenderedMap map(arguments);
                 map.saveMapBitmap = true;
                 renderMap(map, arguments);
                 return -1;  // told in the files alone
             },
             false},
            {"veldan-render's VELDAN.BMP", "VELDAN.BMP", "BM",
             [](const fs::path& folder, const fs::path& log, std::vector<std::string>& message, bool) {
                 return render(folder, log, message, {});
             }},
            {"veldan-render --out", "map.png", "\x89PNG",
             [](const fs::path& folder, const fs::path& log, std::vector<std::string>& message, bool) {
                 return render(folder, log, message, {"--out", "map.png"});
             }},
            {"veldan-render --classes", "classes.txt", "400\n",
             [](const fs::path& folder, const fs::path& log, std::vector<std::string>& message, bool) {
                 const std::string image = (folder.parent_path() / "map.bmp").string();
                 return render(folder, log, message, {"--out", image, "--classes", "classes.txt"});
             }},
            {"veldan-render --stats", "areas.csv", "code,name,cells,km2,percent,",
             [](const fs::path& folder, const fs::path& log, std::vector<std::string>& message, bool) {
                 const std::string image = (folder.parent_path() / "map.bmp").string();
                 return render(folder, log, message, {"--out", image, "--stats", "areas.csv"});
             }},
            {"veldan-render --out .tif", "map.tif", "II",
             [](const fs::path& folder, const fs::path& log, std::vector<std::string>& message, bool) {
                 return render(folder, log, message, {"--out", "map.tif"});
             }},
            {"veldan-tiles --export", "export.tif", "II",
             [](const fs::path& folder, const fs::path& log, std::vector<std::string>& message, bool) {
                 const ProgramRun r = run(folder,
                                          {VELDAN_TILES_PROGRAM, "--region", "9/10/50/51", "--drive",
                                           (folder / "drive_c").string(), "--export", "export.tif"},
                                          log);
                 // Its progress lines aside, what it says.
                 for (const std::string& line : r.lines) {
                     if (r.status != 0 && line.find(": exporting, ") == std::string::npos) message.push_back(line);
                 }
                 return r.status;
             }},
            {"a tile", tile, "",
             [=](const fs::path& folder, const fs::path&, std::vector<std::string>& message, bool) {
                 std::string error;
                 const bool ok = writeTileFile(folder / tile, uniformTileBytes(TileKind::sixSecond, landCode), error);
                 return fromBool(ok, error, message);
             }},
            {"a uniform tile", tile, "",
             [=](const fs::path& folder, const fs::path&, std::vector<std::string>& message, bool) {
                 SharedTiles shared(folder);
                 std::string error;
                 const bool ok =
                     shared.place(folder / tile, TileKind::sixSecond, landCode, error) == SharedTiles::Placed::linked;
                 return fromBool(ok, error, message);
             }},
            {"the shared file", SharedTiles(fs::path()).sharedPath(TileKind::sixSecond, landCode).string(), "",
             [=](const fs::path& folder, const fs::path&, std::vector<std::string>& message, bool) {
                 SharedTiles shared(folder);
                 std::string error;
                 const bool ok =
                     shared.place(folder / tile, TileKind::sixSecond, landCode, error) == SharedTiles::Placed::linked;
                 return fromBool(ok, error, message);
             }},
        };
    }

    test::TempWorkingDirectory cwd;
    fs::path drive = cwd.path() / "drive";
    bool madeDrive = fs::create_directories(drive);
    QtPlatform screen;
};

TEST_F(EveryWriter, LeavesWhatIsNotARegularFileAsItIs) {
    const KindCase kinds[] = {
        {"a regular file", Kind::regular, Expect::written},
        {"a link to a file", Kind::linkToFile, Expect::written},
        {"a link to a device", Kind::linkToDevice, Expect::refused},
        {"a character device", Kind::device, Expect::refused},
        {"a named pipe", Kind::fifo, Expect::refused},
        {"a socket", Kind::socket, Expect::refused},
        {"a folder", Kind::folder, Expect::refused},
        {"a nearly full filesystem", Kind::fullDisk, Expect::failed},
    };
    const SmallFilesystem small(cwd.path() / "small");
    std::set<std::string> notMade;  // kinds only root may make (a device, a mount)
    for (const Writer& w : writers()) {
        for (const KindCase& k : kinds) {
            SCOPED_TRACE(std::string(w.what) + ", " + k.what);
            if (k.kind == Kind::fullDisk && !small.mounted()) {
                notMade.insert(k.what);
                continue;
            }
            const fs::path folder = (k.kind == Kind::fullDisk ? cwd.path() / "small" : cwd.path()) / "case";
            fs::remove_all(folder);
            fs::create_directories(folder);
            linkDrive(folder);
            const fs::path outside = cwd.path() / "kept";
            fs::remove(outside);
            const fs::path target = folder / w.target;
            if (!place(k.kind, target, outside)) {
                notMade.insert(k.what);
                continue;
            }
            if (k.kind == Kind::fullDisk) fill(folder);
            const std::map<std::string, std::string> before = contentsOf(folder);

            std::vector<std::string> message;
            const int status = w.write(folder, cwd.path() / "stderr", message, k.expect != Expect::written);

            const std::map<std::string, std::string> after = contentsOf(folder);
            if (k.kind == Kind::linkToFile) EXPECT_EQ(readText(outside), earlier);
            if (k.expect == Expect::written) {
                if (w.tellsTheUser) EXPECT_EQ(status, 0);
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
                const std::string bytes = readText(target);
                EXPECT_EQ(bytes.substr(0, w.start.size()), w.start);
                EXPECT_NE(bytes, earlier);
                // All else as it was, and no temporary beside it.
                for (const auto& [name, was] : before) {
                    if (name == w.target) continue;
                    const auto now = after.find(name);
                    EXPECT_TRUE(now != after.end() && now->second == was) << name;
                }
                for (const auto& [name, now] : after) {
                    EXPECT_FALSE(name.ends_with(".part")) << name;
                }
                continue;
            }
            EXPECT_EQ(after, before);  // the target as it was, and no temporary
            if (!w.tellsTheUser) continue;
            EXPECT_EQ(status, 3);
            std::string all;
            for (const std::string& line : message) all += line + "\n";
            EXPECT_EQ(message.size(), 1u) << all;
            if (message.size() != 1) continue;
            if (k.kind == Kind::fullDisk) {
                EXPECT_NE(message[0].find("No space left on device"), std::string::npos) << message[0];
                continue;
            }
            EXPECT_NE(message[0].find(w.target), std::string::npos) << message[0];
            if (k.kind != Kind::folder)
                EXPECT_NE(message[0].find("not a regular file"), std::string::npos) << message[0];
        }
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    if (!notMade.empty()) {
        std::string kinds;
        for (const std::string& kind : notMade) kinds += (kinds.empty() ? "" : ", ") + kind;
        GTEST_SKIP() << "not made here, so not tried: " << kinds;
    }
}

// A disk that fills at any point of a GeoTIFF write, the strips, the
// directory written at the close or the cloud-optimized copy: the first
// thing said is the system's reason, not what the TIFF library said last
// when it could not read back a directory that never reached the disk.
TEST_F(EveryWriter, AGeoTiffOnAFullDiskSaysTheSystemsReasonFirst) {
    const SmallFilesystem small(cwd.path() / "small");
    if (!small.mounted()) GTEST_SKIP() << "no filesystem of its own may be mounted here";
    // Codes that change within the tile, so that the files take many pages.
    test::writeTile(drive, 'C', 9, 50, [](int record, int row, int column) {
        const std::int16_t codes[] = {0, 1, 2, 4, 6, 8, 10, 12, 14};
        return codes[(record * 7 + row / 3 + column / 2 + row * column / 5) % 9];
    });
    for (const Writer& w : writers()) {
        if (!w.target.ends_with(".tif")) continue;
#ifdef __SANITIZE_ADDRESS__
        // GDAL leaks 1.5 kB on a TIFF write that fails half-way, and the
        // child's leak check (the program runs without the tests' suppressions)
        // turns that into status 1.
        if (w.target == "export.tif") continue;
#endif
        SCOPED_TRACE(w.what);
        int failed = 0;
        bool written = false;
        for (int pages = 1; pages <= 256 && !written; ++pages) {
            SCOPED_TRACE(std::to_string(pages) + " pages free");
            const fs::path folder = cwd.path() / "small" / "case";
            fs::remove_all(folder);
            fs::create_directories(folder);
            linkDrive(folder);
            fill(folder, pages);
            const std::map<std::string, std::string> before = contentsOf(folder);
            std::vector<std::string> message;
            const int status = w.write(folder, cwd.path() / "stderr", message, true);
            written = status == 0;
            if (written) break;
            ++failed;
            std::string all;
            for (const std::string& line : message) all += line + "\n";
            EXPECT_EQ(status, 3) << all;
            EXPECT_EQ(contentsOf(folder), before);
            ASSERT_EQ(message.size(), 1u) << all;
            // After "cannot write FILE: " (the raster's or its side file's).
            const std::size_t named = message[0].find("cannot write ");
            ASSERT_NE(named, std::string::npos) << message[0];
            const std::size_t reason = message[0].find(": ", named);
            EXPECT_EQ(message[0].substr(reason + 2).rfind("No space left on device", 0), 0u) << message[0];
        }
        EXPECT_TRUE(written) << "256 pages hold the file";
        EXPECT_GT(failed, 4);
    }
}

// What killed writers left beside their files goes with the next write into
// the folder; what may still be someone's, or is not of the form, stays.
TEST_F(EveryWriter, TheNextWriteIntoAFolderSweepsOnlyStaleTemporariesOfItsOwn) {
    enum class Made { old, young, heldByAWriter, otherUser, link, secondName };
    struct Case {
        const char* what;
        std::string name;  // empty: the live writer's own temporary
        Made made;
        bool swept;
    };
    Case cases[] = {
        {"a killed run's temporary", temporaryNameFor("map.png"), Made::old, true},
        {"one of another target", temporaryNameFor("classes.txt"), Made::old, true},
        {"one written a moment ago", temporaryNameFor("young.png"), Made::young, false},
        {"one a live writer holds", "", Made::heldByAWriter, false},
        {"one of another user", temporaryNameFor("theirs.png"), Made::otherUser, false},
        {"a link of the form", temporaryNameFor("link.png"), Made::link, false},
        {"a file with a second name", temporaryNameFor("linked.png"), Made::secondName, false},
        {"no random part", "map.png.part", Made::old, false},
        {"seven random characters", "map.png.a1B2c3d.part", Made::old, false},
        {"not letters or digits", "map.png.a1B2-3d4.part", Made::old, false},
        {"another ending", "map.png.a1B2c3d4.tmp", Made::old, false},
        {"GDAL's overviews beside a killed run's temporary", temporaryNameFor("export.tif") + ".ovr.tmp", Made::old,
         true},
        {"GDAL's side file beside one", temporaryNameFor("map.tif") + ".aux.xml", Made::old, true},
        {"overviews written a moment ago", temporaryNameFor("young.tif") + ".ovr.tmp", Made::young, false},
        {"overviews beside a live writer's temporary", "live", Made::old, false},
        {"overviews of a file in place", "export.tif.ovr.tmp", Made::old, false},
    };
    const fs::path folder = cwd.path() / "out";
    fs::create_directories(folder);
    std::ofstream(cwd.path() / "kept") << earlier;
    PendingFile live;
    std::string error;
    ASSERT_TRUE(live.create((folder / "live.png").string(), error)) << error;
    for (Case& c : cases) {
        if (c.name == "live") c.name = fs::path(live.path()).filename().string() + ".ovr.tmp";
    }
    const std::time_t longAgo = std::time(nullptr) - 120;
    std::vector<fs::path> paths;
    for (const Case& c : cases) {
        const fs::path path = c.name.empty() ? fs::path(live.path()) : folder / c.name;
        paths.push_back(path);
        if (c.made == Made::link)
            fs::create_symlink(cwd.path() / "kept", path);
        else if (!c.name.empty())
            std::ofstream(path) << "part of a file";
        if (c.made == Made::otherUser && lchown(path.c_str(), 65534, 65534) != 0) {
            fs::remove(path);  // not root: no file of another user to be made
            paths.back().clear();
        }
        if (c.made == Made::secondName) fs::create_hard_link(path, cwd.path() / "second");
        if (c.made != Made::young) {
            const timespec times[2] = {{longAgo, 0}, {longAgo, 0}};
            utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    ASSERT_TRUE(replaceFile((folder / "map.png").string(), "new", error)) << error;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        if (paths[k].empty()) continue;
        EXPECT_EQ(!fs::exists(fs::symlink_status(paths[k])), cases[k].swept) << cases[k].what;
    }
    EXPECT_EQ(readText(cwd.path() / "kept"), earlier);
    EXPECT_EQ(readText(folder / "map.png"), "new");
}

// Two writers of one GeoTIFF, the raster and its side file from maps of two
// centres: whatever the order of their renames, the pair in place is always
// one writer's, so that GDAL never places the raster by the other's side file.
TEST_F(EveryWriter, TwoWritersOfOneGeoTiffLeaveAMatchingPair) {
    const fs::path folder = cwd.path() / "pair";
    fs::create_directories(folder);
    linkDrive(folder);
    // The map's co-ordinate system is named after its centre in both files.
    const auto centreIn = [](const fs::path& path) {
        const std::string bytes = readText(path);
        const std::size_t at = bytes.find("veldan map ");
        return at == std::string::npos ? std::string("none") : bytes.substr(at, bytes.find(':', at) - at);
    };
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<pid_t> writers;
        for (const char* centre : {"9.5,50.5", "9.6,50.5"}) {
            std::vector<std::string> args{
                VELDAN_RENDER_PROGRAM, "--centre", centre, "--length", "20", "--out", "t.tif"};
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            pid_t pid = -1;
            EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            writers.push_back(pid);
        }
        for (const pid_t pid : writers) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const std::string raster = centreIn(folder / "t.tif");
        EXPECT_EQ(raster, centreIn(folder / "t.tif.aux.xml"));
        EXPECT_NE(raster, "none");
    }
    for (const auto& [name, what] : contentsOf(folder)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// Refusals that write nothing, and statuses that say what failed.
TEST_F(EveryWriter, ARefusedTextBesideTheMapWritesNoMap) {
    struct Case {
        const char* what;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {"--classes at a folder", {"--classes", "taken"}},
        {"--stats at a folder", {"--stats", "taken"}},
        {"--stats into a folder that is not there", {"--classes", "classes.txt", "--stats", "none/areas.csv"}},
    };
    for (const Case& c : cases) {
        for (const char* out : {"map.png", "map.tif"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + out);
            const fs::path folder = cwd.path() / "refused";
            fs::remove_all(folder);
            fs::create_directories(folder / "taken");
            linkDrive(folder);
            const std::map<std::string, std::string> before = contentsOf(folder);
            std::vector<std::string> extra{"--out", out};
            extra.insert(extra.end(), c.extra.begin(), c.extra.end());
            std::vector<std::string> message;
            EXPECT_EQ(render(folder, cwd.path() / "stderr", message, extra), 3);
            EXPECT_EQ(contentsOf(folder), before);
        }
    }
}

TEST_F(EveryWriter, TilesOntoAReadOnlyFilesystemAreFilesThatCannotBeWritten) {
    const fs::path at = cwd.path() / "readonly";
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "no filesystem can be mounted here: " << std::strerror(errno);
    const ProgramRun r = run(cwd.path(), {VELDAN_TILES_PROGRAM, "--region", "9/10/50/51", "--drive", at.string()},
                             cwd.path() / "stderr");
    ::umount2(at.c_str(), MNT_DETACH);
    std::string all;
    for (const std::string& line : r.lines) all += line + "\n";
    EXPECT_EQ(r.status, 3) << all;
    EXPECT_NE(all.find("Read-only file system"), std::string::npos) << all;
}

TEST(HelpText, ThatCannotBeWrittenFailsAndAClosedPipeIsNoFailure) {
    std::vector<const char*> programs{VELDAN_TILES_PROGRAM, VELDAN_RENDER_PROGRAM};
#ifdef VELDAN_VIEWER_PROGRAM
    programs.push_back(VELDAN_VIEWER_PROGRAM);
#endif
    for (const char* program : programs) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(program) + " " + option);
            const std::string command = std::string(program) + " " + option;
            EXPECT_NE(std::system((command + " > /dev/full 2>/dev/null").c_str()), 0);
            // The reader has gone before the text is written.
            int status = std::system(("bash -c 'set -o pipefail; " + command + " | true'").c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            status = std::system((command + " > /dev/null").c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }
}

}  // namespace
}  // namespace veldan
