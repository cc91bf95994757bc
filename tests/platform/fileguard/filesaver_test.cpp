// The saving routine itself: the cases every save keeps, through its descriptor, its
// stream and a writer that opens the file by name; then the group and set-id bits, link
// chains, and what is refused.
#include "filesaver.h"
#include "savecases.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using savecases::Folder;
using savecases::ReadAll;
using savecases::WriteAll;

// Longer than the 16-byte limit that FileSizeLimit sets in the failing-write case, which asserts
// the fresh contents exceed 16 bytes, so that save must fail part-way.
const std::string kNew = "the new contents, longer than the file size limit of the failing case\n";

// The order must match the parameters 0, 1 and 2 that Name, Save and the test-name lambda all map
// to the same three routes.
enum class Way { kDescriptor, kStream, kByName };

class FileSaverCases : public savecases::SaveCases<> {
protected:
    std::string Name() const override
    {
        return GetParam() == 0 ? "descriptor" : GetParam() == 1 ? "stream" : "by name";
    }
    bool Save(const std::string& path) override
    {
        qsrf::FileSaver saver;
        if (!saver.Open(path)) return false;
        // Each route writes the same kNew, so every parameter's Fresh contents compare equal
        // across the shared cases.
        switch (static_cast<Way>(GetParam())) {
        case Way::kDescriptor:
            if (!saver.Write(kNew.data(), kNew.size())) return false;
            break;
        case Way::kStream:
            if (std::fputs(kNew.c_str(), saver.Stream()) < 0) return false;
            break;
        case Way::kByName: {
            // The saver's descriptor is closed before another writer opens its WritePath by name;
            // "wb" truncates whatever is there.
            if (!saver.CloseFd()) return false;
            std::FILE* f = std::fopen(saver.WritePath().c_str(), "wb");
            if (!f) return false;
            const bool written = std::fputs(kNew.c_str(), f) >= 0;
            // fclose is checked as well as fputs: stdio buffers the roughly 70 bytes, so under the
            // 16-byte limit the failure can surface only when the buffer is flushed at close.
            if (std::fclose(f) != 0 || !written) return false;
            break;
        }
        }
        // Commit's result is the save's result, so a failure that shows only at commit still fails
        // the shared cases.
        return saver.Commit();
    }
};

SAVE_CASES(FileSaverCases)

INSTANTIATE_TEST_SUITE_P(Ways, FileSaverCases, ::testing::Range(size_t(0), size_t(3)),
                         [](const auto& info) { return std::string(info.param == 0   ? "Descriptor"
                                                                   : info.param == 1 ? "Stream"
                                                                                     : "ByName"); });

// The descriptor route; the && chain reaches Commit only after Open and Write both succeed.
bool SaveNew(const std::string& path)
{
    qsrf::FileSaver saver;
    return saver.Open(path) && saver.Write(kNew.data(), kNew.size()) && saver.Commit();
}

TEST(FileSaver, KeepsTheSetIdBitsAndTheGroupWhereTheProcessMay)
{
    Folder folder;
    const std::string path = folder.path("f");
    WriteAll(path, "old");
    // Root may give any group; another user only one of its own.
    const gid_t group = ::geteuid() == 0 ? savecases::kNobody : ::getegid();
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 02750), 0);
    ASSERT_TRUE(SaveNew(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 02750u);
}

TEST(FileSaver, FollowsAChainOfLinksAndCreatesWhereADanglingLinkPoints)
{
    Folder folder;
    WriteAll(folder.path("file"), "old");
    ASSERT_EQ(::symlink("file", folder.path("one").c_str()), 0);
    ASSERT_EQ(::symlink(folder.path("one").c_str(), folder.path("two").c_str()), 0);
    // "two" names "one", which names the relative "file" inside the folder, so the contents must
    // land in "file".
    ASSERT_TRUE(SaveNew(folder.path("two")));
    EXPECT_EQ(ReadAll(folder.path("file")), kNew);

    ASSERT_EQ(::symlink("absent", folder.path("dangling").c_str()), 0);
    ASSERT_TRUE(SaveNew(folder.path("dangling")));
    // A link to a missing name creates that name, and the lstat below proves "dangling" is still a
    // link.
    EXPECT_EQ(ReadAll(folder.path("absent")), kNew);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.path("dangling").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A loop of links, a directory and a named pipe are refused with their reason, and stay
// as they were; a folder that does not exist gives the system's reason.
TEST(FileSaver, RefusesWhatIsNoRegularFile)
{
    Folder folder;
    ASSERT_EQ(::symlink("b", folder.path("a").c_str()), 0);
    ASSERT_EQ(::symlink("a", folder.path("b").c_str()), 0);
    ASSERT_EQ(::mkfifo(folder.path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.path("dir").c_str(), 0755), 0);

    // One saver per case, so each Error and ErrorText reflects only its own failed Open; Commit
    // after the failed Open("") must also fail.
    qsrf::FileSaver loop, pipe, dir, missing, empty;
    EXPECT_FALSE(loop.Open(folder.path("a")));
    EXPECT_EQ(loop.Error(), ELOOP);
    EXPECT_FALSE(pipe.Open(folder.path("pipe")));
    EXPECT_EQ(pipe.ErrorText(), "a named pipe, not a regular file");
    EXPECT_FALSE(dir.Open(folder.path("dir")));
    EXPECT_EQ(dir.ErrorText(), "a directory, not a regular file");
    EXPECT_FALSE(missing.Open(folder.path("none/f")));
    EXPECT_EQ(missing.Error(), ENOENT);
    EXPECT_FALSE(empty.Open(""));
    EXPECT_FALSE(empty.Commit());

    struct stat st {};
    ASSERT_EQ(::lstat(folder.path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The sorted listing shows no refused target was replaced and no other file was left beside
    // them.
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a", "b", "dir", "pipe"}));
}

TEST(FileSaver, ReadsTheUmaskWithoutChangingIt)
{
    const savecases::Umask mask(027);
    EXPECT_EQ(qsrf::FileSaver::ProcessUmask(), 027u);
    // umask returns the previous mask, so reading 027 back proves ProcessUmask left it as Umask
    // set it.
    EXPECT_EQ(::umask(027), 027u);
}

TEST(FileSaver, ASaveNotCommittedLeavesTheOldFile)
{
    Folder folder;
    const std::string path = folder.path("f");
    WriteAll(path, "old");
    {
        qsrf::FileSaver saver;
        ASSERT_TRUE(saver.Open(path));
        // A plain file with one link in a writable folder is not written in place.
        EXPECT_FALSE(saver.InPlace());
        ASSERT_TRUE(saver.Write(kNew.data(), kNew.size()));
    }
    // The saver is destroyed without Commit: the old contents stay and nothing is left beside "f".
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"f"});
}

}  // namespace
