/*
 * Tests two host helpers: im_getenv and im_search_env. im_getenv is checked through a fake ini
 * lookup, installed with im_set_ini_lookup and backed by a map keyed "node:name", whose state
 * value decides whether the environment or the ini data is asked first. im_search_env is checked
 * in a fresh temporary tree (directories a, b and cwd, with cwd as the working directory), with a
 * path list set in HLCTEST_PATH. Its cases cover how the name, the extension, each listed
 * directory and the open mode are tried. It also checks whether the result goes to the caller's
 * buffer or to one allocated for it.
 */
#include "hostutil.h"

#include "fakeconsole.h"
#include "../../../fuzz/namedpipe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

// ---- im_getenv -------------------------------------------------------------------------

std::map<std::string, std::string> g_iniValues;
// Per the tests: -1 means no ini data, so only the environment is asked; 0 asks the environment
// first, then the ini data; 1 asks the ini data first, then the environment.
int g_iniState = -1;

int IniState() { return g_iniState; }
// Looks up "node:name". For example, node 17 and HLCTEST_BOTH give the key "17:HLCTEST_BOTH". A
// name absent from the map gives nullptr.
const char* IniText(uint32_t node, const char* name)
{
    auto it = g_iniValues.find(std::to_string(node) + ":" + name);
    return it == g_iniValues.end() ? nullptr : it->second.c_str();
}
// One lookup table shared by every test. Only g_iniState and the map change between tests.
const HlcIniLookup kIni{IniState, IniText};

class GetEnvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_iniValues.clear();
        g_iniState = -1;
        im_set_ini_lookup(&kIni);
        // HLCTEST_BOTH exists in both sources, HLCTEST_INI only in the ini data, and HLCTEST_NONE
        // in neither. Each test can then tell which source answered.
        setenv("HLCTEST_BOTH", "from-env", 1);
        unsetenv("HLCTEST_INI");
        unsetenv("HLCTEST_NONE");
        g_iniValues["0:HLCTEST_BOTH"] = "from-ini";
        g_iniValues["0:HLCTEST_INI"] = "ini-only";
        g_iniValues["17:HLCTEST_BOTH"] = "node-17";
    }
    void TearDown() override
    {
        // Uninstalling the lookup keeps later tests from reaching the map through im_getenv.
        im_set_ini_lookup(nullptr);
        unsetenv("HLCTEST_BOTH");
    }
};

TEST_F(GetEnvTest, WithoutIniDataOnlyTheEnvironmentIsAsked)
{
    EXPECT_STREQ(im_getenv(0, "HLCTEST_BOTH"), "from-env");
    EXPECT_EQ(im_getenv(0, "HLCTEST_INI"), nullptr);
}

TEST_F(GetEnvTest, EnvironmentFirstThenIni)
{
    g_iniState = 0;
    EXPECT_STREQ(im_getenv(0, "HLCTEST_BOTH"), "from-env");
    EXPECT_STREQ(im_getenv(0, "HLCTEST_INI"), "ini-only");
    EXPECT_EQ(im_getenv(0, "HLCTEST_NONE"), nullptr);
}

TEST_F(GetEnvTest, IgnoreEnvVarAsksIniFirst)
{
    g_iniState = 1;
    EXPECT_STREQ(im_getenv(0, "HLCTEST_BOTH"), "from-ini");
    // Node 17 has its own entry, so a different node answers a different value.
    EXPECT_STREQ(im_getenv(17, "HLCTEST_BOTH"), "node-17");
    setenv("HLCTEST_NONE", "env-fallback", 1);
    EXPECT_STREQ(im_getenv(0, "HLCTEST_NONE"), "env-fallback");
    unsetenv("HLCTEST_NONE");
}

TEST_F(GetEnvTest, NoLookupInstalledMeansEnvironment)
{
    im_set_ini_lookup(nullptr);
    EXPECT_STREQ(im_getenv(0, "HLCTEST_BOTH"), "from-env");
    // Null and empty names both give nullptr.
    EXPECT_EQ(im_getenv(0, nullptr), nullptr);
    EXPECT_EQ(im_getenv(0, ""), nullptr);
}

// ---- im_search_env ---------------------------------------------------------------------

class SearchEnvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the X's in place, so root_ copies the unique directory name.
        char dir[] = "/tmp/hlcsearchXXXXXX";
        root_ = mkdtemp(dir);
        ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/b").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/cwd").c_str(), 0755), 0);
        // The old directory is saved so TearDown can return to it before the tree is removed.
        getcwd(oldCwd_, sizeof oldCwd_);
        // Names tried "as given" are relative, so working in cwd lets tests put a file there or
        // keep one away.
        ASSERT_EQ(chdir((root_ + "/cwd").c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(oldCwd_), 0);
        testing_console::RemoveTree(root_);
        unsetenv("HLCTEST_PATH");
    }
    void Touch(const std::string& relative)
    {
        std::ofstream(root_ + "/" + relative) << "x";
    }

    std::string root_;
    // Fixed size; getcwd fills it with the working directory as it was before the test.
    char oldCwd_[1024] = {};
};

TEST_F(SearchEnvTest, NullNameReportsInAllocatedBuffer)
{
    char* path = nullptr;
    EXPECT_EQ(im_search_env(0, nullptr, ".ini", "HLCTEST_PATH", "r", &path), 0);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "No file name specified");
    std::free(path);
}

TEST_F(SearchEnvTest, NullNameLeavesTheCallersBufferAsItWas)
{
    // A caller's buffer preset with "kept" shows that a null name writes nothing into it.
    char buffer[kSearchPathBytes] = "kept";
    char* path = buffer;
    EXPECT_EQ(im_search_env(0, nullptr, ".ini", "HLCTEST_PATH", "r", &path), 0);
    EXPECT_EQ(path, buffer);
    EXPECT_STREQ(buffer, "kept");
}

TEST_F(SearchEnvTest, EmptyNameFails)
{
    char* path = nullptr;
    EXPECT_EQ(im_search_env(0, "", nullptr, nullptr, nullptr, &path), 0);
    EXPECT_STREQ(path, "");
    std::free(path);
}

TEST_F(SearchEnvTest, NameWithoutDotGetsExtensionThenEachDirectoryInOrder)
{
    Touch("a/cam.dcf");
    Touch("b/cam.dcf");
    Touch("b/other.dcf");
    // The missing "nowhere" entry is skipped. The trailing slash on b still yields a single slash
    // in the result, as the expected b/other.dcf shows.
    setenv("HLCTEST_PATH", (root_ + "/nowhere;" + root_ + "/a;" + root_ + "/b/").c_str(), 1);
    char* path = nullptr;
    EXPECT_EQ(im_search_env(0, "cam", ".dcf", "HLCTEST_PATH", "r", &path), 1);
    EXPECT_EQ(std::string(path), root_ + "/a/cam.dcf");
    // path already holds the buffer allocated by the first call and is passed in again as the
    // caller's buffer, so one free releases it.
    EXPECT_EQ(im_search_env(0, "other", ".dcf", "HLCTEST_PATH", "r", &path), 1);
    EXPECT_EQ(std::string(path), root_ + "/b/other.dcf");
    std::free(path);
}

TEST_F(SearchEnvTest, NameAsGivenIsTriedFirst)
{
    Touch("cwd/cam.dcf");
    Touch("a/cam.dcf");
    setenv("HLCTEST_PATH", (root_ + "/a").c_str(), 1);
    char* path = nullptr;
    EXPECT_EQ(im_search_env(0, "cam", ".dcf", "HLCTEST_PATH", "r", &path), 1);
    // The working directory is tried before the path list, and a hit there is reported relative,
    // as "cam.dcf".
    EXPECT_STREQ(path, "cam.dcf");
    std::free(path);
}

TEST_F(SearchEnvTest, NameWithDotKeepsItsExtension)
{
    Touch("a/cam.txt");
    Touch("a/cam.txt.dcf");
    setenv("HLCTEST_PATH", (root_ + "/a").c_str(), 1);
    char* path = nullptr;
    // Since the name has a dot, ".dcf" is not appended, and cam.txt.dcf is never chosen. A null
    // mode is accepted here.
    EXPECT_EQ(im_search_env(0, "cam.txt", ".dcf", "HLCTEST_PATH", nullptr, &path), 1);
    EXPECT_EQ(std::string(path), root_ + "/a/cam.txt");
    std::free(path);
}

TEST_F(SearchEnvTest, NameBeginningWithDotIsTriedOnlyAsGiven)
{
    Touch("a/.hidden.ini");
    Touch("a/.hidden");
    setenv("HLCTEST_PATH", (root_ + "/a").c_str(), 1);
    char* path = nullptr;
    // The directories of the list are not searched for this name, even though both files exist in
    // a.
    EXPECT_EQ(im_search_env(0, ".hidden", ".ini", "HLCTEST_PATH", "r", &path), 0);
    EXPECT_STREQ(path, ".hidden");
    Touch("cwd/.hidden.ini");
    // With a hit in the working directory, the extension is appended and the result is relative.
    EXPECT_EQ(im_search_env(0, ".hidden", ".ini", "HLCTEST_PATH", "r", &path), 1);
    EXPECT_STREQ(path, ".hidden.ini");   // the extension was added
    std::free(path);
}

TEST_F(SearchEnvTest, AbsoluteAndHomeNamesAreNotSearched)
{
    Touch("a/x.ini");
    setenv("HLCTEST_PATH", (root_ + "/a").c_str(), 1);
    char* path = nullptr;
    // Names starting with a slash, a tilde, or a drive letter and colon are returned as given,
    // without searching the list.
    EXPECT_EQ(im_search_env(0, "/nonexistent/x.ini", nullptr, "HLCTEST_PATH", "r", &path), 0);
    EXPECT_STREQ(path, "/nonexistent/x.ini");
    EXPECT_EQ(im_search_env(0, "~x.ini", nullptr, "HLCTEST_PATH", "r", &path), 0);
    EXPECT_EQ(im_search_env(0, "c:x.ini", nullptr, "HLCTEST_PATH", "r", &path), 0);
    std::free(path);
}

TEST_F(SearchEnvTest, NotFoundLeavesNameAsGiven)
{
    setenv("HLCTEST_PATH", (root_ + "/a;" + root_ + "/b").c_str(), 1);
    char buffer[kSearchPathBytes];
    char* path = buffer;
    EXPECT_EQ(im_search_env(0, "absent", ".ini", "HLCTEST_PATH", "r", &path), 0);
    // path still points at the caller's buffer, which now holds the name as given.
    EXPECT_EQ(path, buffer);   // the caller's buffer was used
    EXPECT_STREQ(buffer, "absent");
}

TEST_F(SearchEnvTest, ColonSeparatedListsWorkToo)
{
    Touch("b/f.res");
    setenv("HLCTEST_PATH", (root_ + "/a:" + root_ + "/b").c_str(), 1);
    char* path = nullptr;
    EXPECT_EQ(im_search_env(0, "f.res", nullptr, "HLCTEST_PATH", "r", &path), 1);
    EXPECT_EQ(std::string(path), root_ + "/b/f.res");
    std::free(path);
}

TEST_F(SearchEnvTest, DirectoriesThatWouldNotFitAreSkipped)
{
    Touch("b/f.res");
    // "/" plus 600 characters is too long to join with the name, so that entry is skipped and the
    // search moves on to b.
    const std::string huge = "/" + std::string(600, 'd');
    setenv("HLCTEST_PATH", (huge + ";" + root_ + "/b").c_str(), 1);
    char* path = nullptr;
    EXPECT_EQ(im_search_env(0, "f.res", nullptr, "HLCTEST_PATH", "r", &path), 1);
    EXPECT_EQ(std::string(path), root_ + "/b/f.res");
    std::free(path);
}

TEST_F(SearchEnvTest, OverlongNameIsCutInTheResult)
{
    const std::string name(700, 'n');
    char* path = nullptr;
    EXPECT_EQ(im_search_env(0, name.c_str(), nullptr, "HLCTEST_PATH", "r", &path), 0);
    // A 700-character name is cut to fill the buffer, one byte less than kSearchPathBytes for the
    // terminator.
    EXPECT_EQ(std::strlen(path), kSearchPathBytes - 1);
    std::free(path);
}

TEST_F(SearchEnvTest, ExistenceWithoutModeFindsRegularFilesOnly)
{
    char* path = nullptr;
    setenv("HLCTEST_PATH", root_.c_str(), 1);
    // With an empty mode, existence counts only for regular files. Directory "a" under root_ is
    // not a hit.
    EXPECT_EQ(im_search_env(0, "a", nullptr, "HLCTEST_PATH", "", &path), 0);   // a directory
    EXPECT_STREQ(path, "a");
    Touch("a/f");
    EXPECT_EQ(im_search_env(0, "a/f", nullptr, "HLCTEST_PATH", "", &path), 1);
    EXPECT_EQ(std::string(path), root_ + "/a/f");
    std::free(path);
}

TEST_F(SearchEnvTest, NamedPipeIsPassedOverForTheNextDirectory)
{
    // A named pipe where a file is expected is passed over. The search goes on to b, and a pipe in
    // the working directory is not reported as found.
    ASSERT_TRUE(qsrf_test::MakeNamedPipe(root_ + "/a/cam.dcf"));
    ASSERT_TRUE(qsrf_test::MakeNamedPipe(root_ + "/cwd/pipe.dcf"));
    Touch("b/cam.dcf");
    setenv("HLCTEST_PATH", (root_ + "/a;" + root_ + "/b").c_str(), 1);
    char* path = nullptr;
    EXPECT_EQ(im_search_env(0, "cam", ".dcf", "HLCTEST_PATH", "r", &path), 1);
    EXPECT_EQ(std::string(path), root_ + "/b/cam.dcf");
    EXPECT_EQ(im_search_env(0, "pipe", ".dcf", "HLCTEST_PATH", "r", &path), 0);
    EXPECT_STREQ(path, "pipe");
    // The pipe is not found even when its absolute path is given.
    EXPECT_EQ(im_search_env(0, (root_ + "/a/cam.dcf").c_str(), nullptr, "HLCTEST_PATH", nullptr, &path), 0);
    std::free(path);
}

TEST_F(SearchEnvTest, UnsetVariableOnlyTriesTheName)
{
    Touch("a/f.res");
    char* path = nullptr;
    // a/f.res exists, but with the variable unset or not given, only "f.res" in the working
    // directory is tried, so neither call finds it.
    EXPECT_EQ(im_search_env(0, "f.res", nullptr, "HLCTEST_PATH", "r", &path), 0);
    EXPECT_EQ(im_search_env(0, "f.res", nullptr, nullptr, "r", &path), 0);
    std::free(path);
}

}  // namespace
