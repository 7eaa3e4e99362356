// The temporary archive's name, derived from the stub's own path.
#include <gtest/gtest.h>

#include <string>

#include "sfxfront/frontend.h"

namespace {

struct NameCase {
    const char* own_path;
    const char* extension;
    const char* expected;
};

TEST(MakeArchiveName, ReplacesFromTheLastDotAnywhere) {
    const NameCase cases[] = {
        {"setup.exe", ".zip", "setup.zip"},
        {"setup.exe", ".cab", "setup.cab"},
        {"a.b.exe", ".zip", "a.b.zip"},
        {"setup", ".zip", "setup.zip"},
        {"C:\\my.tools\\setup", ".cab", "C:\\my.cab"},  // the dot of a folder counts too
        {"/opt/my.tools/setup", ".zip", "/opt/my.zip"},
        {"./setup", ".zip", ".zip"},
        {"dir/setup.", ".zip", "dir/setup.zip"},
        {"", ".zip", ".zip"},
    };
    for (const NameCase& c : cases) {
        char name[NAME_BUFFER_SIZE];
        ASSERT_TRUE(make_archive_name(c.own_path, c.extension, name)) << c.own_path;
        EXPECT_STREQ(name, c.expected) << c.own_path;
    }
}

TEST(MakeArchiveName, LongestPathThatFitsAndOneBeyond) {
    char name[NAME_BUFFER_SIZE];
    std::string fits(NAME_BUFFER_SIZE - 5, 'x');  // 511 characters and ".zip" fill the buffer
    ASSERT_TRUE(make_archive_name(fits.c_str(), ".zip", name));
    EXPECT_EQ(std::string(name), fits + ".zip");
    std::string too_long(NAME_BUFFER_SIZE - 4, 'x');
    EXPECT_FALSE(make_archive_name(too_long.c_str(), ".zip", name));
}

}  // namespace
