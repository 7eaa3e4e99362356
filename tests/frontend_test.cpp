// The name messages give the archive, derived from the stub's own path.
#include <gtest/gtest.h>

#include <string>

#include "sfxfront/frontend.h"

namespace {

struct NameCase {
    const char* own_path;
    const char* extension;
    const char* expected;
};

TEST(MakeArchiveName, ReplacesTheFileNamesExtensionOnly) {
    const NameCase cases[] = {
        {"setup.exe", ".zip", "setup.zip"},
        {"setup.exe", ".cab", "setup.cab"},
        {"a.b.exe", ".zip", "a.b.zip"},
        {"setup", ".zip", "setup.zip"},
        // A dot in a folder's name is not an extension: appended, the archive stays
        // beside the stub.
        {"/opt/my.tools/setup", ".zip", "/opt/my.tools/setup.zip"},
        {"/home/first.last/Downloads/setup", ".zip", "/home/first.last/Downloads/setup.zip"},
        {"./setup", ".zip", "./setup.zip"},
        {"../media/setup", ".zip", "../media/setup.zip"},
        {"../media/setup.exe", ".zip", "../media/setup.zip"},
        {"dir.d\\sub/setup", ".zip", "dir.d\\sub/setup.zip"},
        // On Linux "\\" is an ordinary character of a file name, so this file name
        // has an extension to replace.
        {"/opt/my.tools\\setup", ".cab", "/opt/my.cab"},
        {"/opt/set\\up", ".zip", "/opt/set\\up.zip"},
        {"dir/setup.", ".zip", "dir/setup.zip"},
        {"dir/.hidden", ".zip", "dir/.zip"},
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
