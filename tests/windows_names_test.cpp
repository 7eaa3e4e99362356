// Device names and refused characters of Windows, judged from the bytes.
#include <gtest/gtest.h>

#include <string.h>

#include "platform/windows_names.h"

namespace {

struct DeviceCase {
    const char* component;
    bool device;
};

TEST(WindowsDeviceName, EachDeviceInAnyCaseWithOrWithoutExtension) {
    const DeviceCase cases[] = {
        {"CON", true},       {"con", true},        {"Prn", true},        {"aUx", true},
        {"NUL", true},       {"COM1", true},       {"com9", true},       {"LPT1", true},
        {"lpt9", true},      {"AUX.txt", true},    {"lpt1.log", true},   {"nul.tar.gz", true},
        {"CON.", true},      {"nul ", true},       {"con .txt", true},   {"Com5.", true},
        // Ordinary names: another length, another digit, the word inside a longer one.
        {"", false},         {"CO", false},        {"CONS", false},      {"CONSOLE", false},
        {"COM0", false},     {"LPT0", false},      {"COM10", false},     {"COM", false},
        {"LPT", false},      {"xnul", false},      {"con_x", false},     {".con", false},
        {" con", false},     {"nul-1.txt", false}, {"COMa", false},      {"auxiliary.txt", false},
    };
    for (const DeviceCase& c : cases)
        EXPECT_EQ(is_windows_device_name(c.component, strlen(c.component)), c.device)
            << '"' << c.component << '"';
}

TEST(WindowsDeviceName, LooksOnlyAtTheGivenLength) {
    EXPECT_TRUE(is_windows_device_name("NULL", 3));      // "NUL"
    EXPECT_FALSE(is_windows_device_name("COM1", 3));     // "COM"
    EXPECT_TRUE(is_windows_device_name("aux/x.txt", 3)); // the separator is not looked at
}

TEST(WindowsDeviceComponent, AnyLevelEitherSeparator) {
    const DeviceCase cases[] = {
        {"CON", true},           {"docs/nul.txt", true}, {"aux/readme.txt", true},
        {"a\\COM1\\b.txt", true}, {"a/b/lpt1.log", true}, {"a/prn/", true},
        {"readme.txt", false},   {"console/x.txt", false}, {"a/b/c", false},
        {"", false},             {"a//b", false},          {"com10/nul1", false},
    };
    for (const DeviceCase& c : cases)
        EXPECT_EQ(has_windows_device_component(c.component), c.device) << c.component;
}

TEST(WindowsForbiddenChar, PunctuationAndControlCharacters) {
    for (unsigned c = 0; c < 256; c++) {
        bool expected = (c >= 1 && c < 0x20) || strchr("<>:\"|?*", (int)c) != nullptr;
        if (c == 0) expected = false;  // strchr finds the terminator
        EXPECT_EQ(is_windows_forbidden_char((unsigned char)c), expected) << c;
    }
}

}  // namespace
