// Device names and refused characters of Windows, judged from the bytes.
#include <gtest/gtest.h>

#include <string.h>

#include "platform/windows_names.h"

namespace {

// Serves both device tests: one passes component with its length as a single name, the other
// passes it as a whole path, so there it may hold separators.
struct DeviceCase {
    const char* component;
    bool device;
};

// The part before the first dot decides, less its trailing spaces: "nul.tar.gz" and "con .txt" are
// devices, while the leading space in " con" makes it an ordinary name. COM and LPT need exactly
// one digit from 1 to 9.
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

// One device component at any level is enough. Empty components must do no harm: "a/prn/" still
// matches before its trailing slash, and "a//b" does not match.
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

// "/" and "\" alone, as bytes and as UTF-16 units; a byte above 0x7F is never one, nor
// a UTF-16 unit whose low byte is "\" (U+015C).
TEST(Separator, BothSlashesAndNothingElse) {
    // An unsigned counter can reach 256 and end the loop, which a char could not; the cast then
    // yields every byte value, negative ones included where char is signed.
    for (unsigned c = 0; c < 256; c++)
        EXPECT_EQ(is_separator((char)c), c == '/' || c == '\\') << c;
    EXPECT_TRUE(is_separator(L'/'));
    EXPECT_TRUE(is_separator(L'\\'));
    EXPECT_FALSE(is_separator((wchar_t)0x015C));
    // The low byte of U+012F is 0x2F, "/", so narrowing the unit to a byte would wrongly match
    // here.
    EXPECT_FALSE(is_separator((wchar_t)0x012F));
}

TEST(WindowsForbiddenChar, PunctuationAndControlCharacters) {
    for (unsigned c = 0; c < 256; c++) {
        bool expected = (c >= 1 && c < 0x20) || strchr("<>:\"|?*", (int)c) != nullptr;
        if (c == 0) expected = false;  // strchr finds the terminator
        EXPECT_EQ(is_windows_forbidden_char((unsigned char)c), expected) << c;
    }
}

// The length comes from strlen, so a row cannot hold a NUL byte. A failure prints why instead of
// the raw bytes.
struct Utf8Case {
    const char* bytes;
    bool valid;
    const char* why;
};

TEST(ValidUtf8, WellFormedOnly) {
    // Literals are split after an escape such as \x9C because a hex escape takes in every hex
    // digit that follows, and the "be" of "bersicht" would join it. Limits are tried from both
    // sides: F4 8F BF BF is U+10FFFF and passes, F4 90 80 80 is one code point more and fails.
    const Utf8Case cases[] = {
        {"", true, "empty"},
        {"plain/ascii.txt", true, "ASCII"},
        {"\xC3\x9C" "bersicht/na\xC3\xAFve caf\xC3\xA9.txt", true, "two-byte forms"},
        {"\xE8\xA1\xA8.txt", true, "three bytes (U+8868)"},
        {"\xF0\x9F\x98\x80", true, "four bytes (U+1F600)"},
        {"\xF4\x8F\xBF\xBF", true, "U+10FFFF, the last"},
        {"\xEF\xBF\xBD", true, "U+FFFD"},
        {"\x80", false, "a continuation byte alone"},
        {"\xC3", false, "cut after the lead byte"},
        {"\xE8\xA1", false, "cut inside"},
        {"\xC3\x28", false, "no continuation"},
        {"\xC0\xAF", false, "overlong '/' (C0)"},
        {"\xC1\xBF", false, "overlong (C1)"},
        {"\xE0\x80\xAF", false, "overlong in three bytes"},
        {"\xF0\x80\x80\xAF", false, "overlong in four bytes"},
        {"\xED\xA0\x80", false, "a surrogate (U+D800)"},
        {"\xED\xBF\xBF", false, "a surrogate (U+DFFF)"},
        {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
        {"\xF5\x80\x80\x80", false, "F5 leads nothing"},
        {"\xFF", false, "FF"},
        {"\x95\x5C.txt", false, "cp932 bytes are not UTF-8"},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes, strlen(c.bytes)), c.valid) << c.why;
    EXPECT_TRUE(is_valid_utf8("\xC3\x9C", 2));
    // The continuation byte still lies in memory just past the given length, so reading beyond it
    // would make this pass as valid.
    EXPECT_FALSE(is_valid_utf8("\xC3\x9C", 1)) << "the length is what counts";
}

}  // namespace
