// What every save of a file keeps, checked for each save of a program: a fixture derived
// from SaveCases names its saves (Name, FileName, Old, Save) and SAVE_CASES(Fixture)
// adds the cases below for each of them.
//
// A save writes its new contents completely before the old ones go: a save that fails
// part-way leaves the old contents whole and no other file behind. It keeps the mode of
// the file it replaces, and gives a new file 0666 less the umask. It writes through a
// link into the file the link names (the link stays), and in place where the file has
// another hard link or its folder takes no new file. A file the user may not write is
// not saved over.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace savecases {

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in a folder, sorted.
inline std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A temporary folder, removed with what it holds.
class Folder {
public:
    Folder()
    {
        char pattern[] = "/tmp/savecasesXXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }
    std::string path(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> Entries() const { return savecases::Entries(path_); }

private:
    std::string path_;
};

// Files this process writes stop growing at `bytes`: a write past them fails (EFBIG) as
// on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        handler_ = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, handler_);
    }
    bool ok() const { return ok_; }

private:
    struct rlimit old_ {};
    sighandler_t handler_ = nullptr;
    bool ok_ = false;
};

// The umask while it lives.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

constexpr uid_t kNobody = 65534;

// What a user other than root may do where a save runs.
enum class Rights {
    kFileOnly,     // write the file, add nothing to its folder
    kFolderOnly,   // add to the folder, not write the file
};

// Runs `call` on this thread with `rights` on the folder `dir` and the file `path` in it:
// root runs it with the file-system user and group "nobody" (this thread only), another
// user with the folder or the file made read-only. False when the rights cannot be had.
inline bool WithRights(Rights rights, const std::string& dir, const std::string& path, const std::function<void()>& call)
{
    const bool fileOnly = rights == Rights::kFileOnly;
    if (::geteuid() != 0) {
        if (::chmod(fileOnly ? dir.c_str() : path.c_str(), fileOnly ? 0555 : 0444) != 0) return false;
        call();
        return ::chmod(fileOnly ? dir.c_str() : path.c_str(), fileOnly ? 0755 : 0644) == 0;
    }
    // Nobody owns the file, or may add to the folder; root keeps the other.
    if (fileOnly ? ::chmod(dir.c_str(), 0755) != 0 || ::chown(path.c_str(), kNobody, kNobody) != 0
                 : ::chmod(dir.c_str(), 0777) != 0)
        return false;
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    // setfsuid answers the previous id: an id it cannot take (-1) reads the current one.
    bool held = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == kNobody;
    if (held) {
        // What nobody may not do must fail.
        const std::string probe = fileOnly ? dir + "/.probe" : path;
        const int fd = ::open(probe.c_str(), fileOnly ? O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC : O_WRONLY | O_CLOEXEC, 0600);
        held = fd < 0;
        if (fd >= 0) {
            ::close(fd);
            if (fileOnly) ::unlink(probe.c_str());
        }
        if (held) call();
    }
    ::setfsuid(0);
    ::setfsgid(0);
    return held;
}

// A fixture over the saves of a program, one parameter each, on the program's own fixture.
template <class Base = ::testing::Test>
class SaveCases : public Base, public ::testing::WithParamInterface<size_t> {
protected:
    // The save's name (for the test's name).
    virtual std::string Name() const = 0;
    // The file name the save writes in its folder.
    virtual std::string FileName() const { return "saved"; }
    // What the file holds before it is saved over: a file the save accepts.
    virtual std::string Old() const { return "old contents that the save replaces\n"; }
    // Saves into `path`; true when the save reports success.
    virtual bool Save(const std::string& path) = 0;
    // The mode a new file gets before the umask.
    virtual mode_t NewMode() const { return 0666; }
    // False for a save that only rewrites a file that exists.
    virtual bool MakesNewFiles() const { return true; }
    // The contents without what differs from one save to the next (a time written).
    virtual std::string Comparable(const std::string& contents) const { return contents; }

    // The file the save writes in `folder`, holding the old contents; its path.
    std::string OldFileIn(const Folder& folder) const
    {
        const std::string path = folder.path(FileName());
        WriteAll(path, Old());
        return path;
    }
    // What the save writes into a fresh file beside the old contents.
    std::string Fresh()
    {
        Folder folder;
        const std::string path = OldFileIn(folder);
        EXPECT_TRUE(Save(path)) << Name();
        const std::string fresh = ReadAll(path);
        EXPECT_NE(fresh, Old()) << Name() << ": the save changed nothing";
        return fresh;
    }
};

}  // namespace savecases

// The cases for a fixture derived from savecases::SaveCases.
#define SAVE_CASES(Fixture)                                                                                  \
    TEST_P(Fixture, AnExistingFileKeepsItsMode)                                                              \
    {                                                                                                        \
        const std::string fresh = Fresh();                                                                   \
        savecases::Folder folder;                                                                            \
        const std::string path = OldFileIn(folder);                                                          \
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);                                                           \
        ASSERT_TRUE(Save(path));                                                                             \
        EXPECT_EQ(savecases::ModeOf(path), 0640u);                                                           \
        EXPECT_EQ(this->Comparable(savecases::ReadAll(path)), this->Comparable(fresh));                                                          \
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{FileName()});                                   \
    }                                                                                                        \
    TEST_P(Fixture, ANewFileTakesTheUmask)                                                                   \
    {                                                                                                        \
        if (!MakesNewFiles()) GTEST_SKIP() << Name() << " only rewrites a file that exists";                \
        for (const mode_t mask : {mode_t(022), mode_t(027)}) {                                               \
            savecases::Folder folder;                                                                        \
            const std::string path = folder.path(FileName());                                                \
            const savecases::Umask umask(mask);                                                              \
            ASSERT_TRUE(Save(path));                                                                         \
            EXPECT_EQ(savecases::ModeOf(path), NewMode() & ~mask) << std::oct << mask;                     \
            EXPECT_EQ(folder.Entries(), std::vector<std::string>{FileName()});                               \
        }                                                                                                    \
    }                                                                                                        \
    TEST_P(Fixture, ALinkStaysALinkAndItsFileTakesTheContents)                                               \
    {                                                                                                        \
        const std::string fresh = Fresh();                                                                   \
        savecases::Folder folder;                                                                            \
        ASSERT_EQ(::mkdir(folder.path("real").c_str(), 0755), 0);                                            \
        const std::string target = folder.path("real/" + FileName()), link = folder.path(FileName());       \
        savecases::WriteAll(target, Old());                                                                  \
        ASSERT_EQ(::symlink(("real/" + FileName()).c_str(), link.c_str()), 0);                               \
        ASSERT_TRUE(Save(link));                                                                             \
        struct stat st {};                                                                                   \
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);                                                            \
        EXPECT_TRUE(S_ISLNK(st.st_mode));                                                                    \
        EXPECT_EQ(this->Comparable(savecases::ReadAll(target)), this->Comparable(fresh));                                                        \
        EXPECT_EQ(savecases::Entries(folder.path("real")), std::vector<std::string>{FileName()});                         \
    }                                                                                                        \
    TEST_P(Fixture, ASecondHardLinkSeesTheNewContents)                                                       \
    {                                                                                                        \
        const std::string fresh = Fresh();                                                                   \
        savecases::Folder folder;                                                                            \
        const std::string path = OldFileIn(folder), other = folder.path("other");                            \
        ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);                                                   \
        ASSERT_TRUE(Save(path));                                                                             \
        EXPECT_EQ(this->Comparable(savecases::ReadAll(other)), this->Comparable(fresh));                                                         \
        EXPECT_EQ(this->Comparable(savecases::ReadAll(path)), this->Comparable(fresh));                                                          \
        struct stat st {};                                                                                   \
        ASSERT_EQ(::stat(path.c_str(), &st), 0);                                                             \
        EXPECT_EQ(st.st_nlink, 2u);                                                                          \
    }                                                                                                        \
    TEST_P(Fixture, AWritableFileInAReadOnlyFolderIsSaved)                                                   \
    {                                                                                                        \
        const std::string fresh = Fresh();                                                                   \
        savecases::Folder folder;                                                                            \
        const std::string path = OldFileIn(folder);                                                          \
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);                                                           \
        bool saved = false;                                                                                  \
        if (!savecases::WithRights(savecases::Rights::kFileOnly, folder.path(), path, [&] { saved = Save(path); })) \
            GTEST_SKIP() << "no user here to whom the folder is read-only";                                  \
        EXPECT_TRUE(saved);                                                                                  \
        EXPECT_EQ(this->Comparable(savecases::ReadAll(path)), this->Comparable(fresh));                                                          \
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{FileName()});                                   \
    }                                                                                                        \
    TEST_P(Fixture, AFileTheUserMayNotWriteIsRefusedAndKept)                                                 \
    {                                                                                                        \
        savecases::Folder folder;                                                                            \
        const std::string path = OldFileIn(folder);                                                          \
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);                                                           \
        bool saved = true;                                                                                   \
        if (!savecases::WithRights(savecases::Rights::kFolderOnly, folder.path(), path, [&] { saved = Save(path); })) \
            GTEST_SKIP() << "no user here to whom the file is read-only";                                    \
        EXPECT_FALSE(saved);                                                                                 \
        EXPECT_EQ(savecases::ReadAll(path), Old());                                                          \
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{FileName()});                                   \
    }                                                                                                        \
    TEST_P(Fixture, AFailedWriteLeavesTheOldFileWholeAndNothingBeside)                                       \
    {                                                                                                        \
        const std::string fresh = Fresh();                                                                   \
        ASSERT_GT(fresh.size(), 16u);                                                                        \
        savecases::Folder folder;                                                                            \
        const std::string path = OldFileIn(folder);                                                          \
        bool saved = true;                                                                                   \
        {                                                                                                    \
            const savecases::FileSizeLimit full(16);                                                         \
            ASSERT_TRUE(full.ok());                                                                          \
            saved = Save(path);                                                                              \
        }                                                                                                    \
        EXPECT_FALSE(saved);                                                                                 \
        EXPECT_EQ(savecases::ReadAll(path), Old());                                                          \
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{FileName()});                                   \
    }
