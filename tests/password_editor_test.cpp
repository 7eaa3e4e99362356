// The sealed payload's password as typed: a Windows console's UTF-16 units and a
// terminal's or pipe's bytes give the same UTF-8, and Backspace takes back one character
// however many bytes or units it took. Python's encoder is the control for the UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "sfxfront/password_editor.h"

namespace {

struct Edited {
    std::string text;
    std::string echo;  // "*" per character begun, "<" per erasure
};

Edited type(const std::vector<int>& keys, int capacity = 64) {
    std::vector<char> buffer((size_t)capacity, 'X');
    PasswordEditor editor = {buffer.data(), capacity, 0, 0};
    Edited e;
    for (int key : keys) {
        Typed typed = edit_password(&editor, key);
        if (typed == Typed::CHARACTER) e.echo += '*';
        if (typed == Typed::ERASED) e.echo += '<';
    }
    e.text.assign(buffer.data(), (size_t)editor.length);
    return e;
}

std::vector<int> units(const std::u16string& text) {
    std::vector<int> keys;
    for (char16_t u : text) keys.push_back(CONSOLE_UTF16 | u);
    return keys;
}

std::vector<int> bytes(const std::string& text) {
    std::vector<int> keys;
    for (unsigned char b : text) keys.push_back(b);
    return keys;
}

// UTF-8 of: "pässwörd", a CJK character, an emoji beyond the first plane (a surrogate
// pair in UTF-16), and the Euro sign, as Python writes them.
TEST(PasswordEditor, ConsoleUnitsAndBytesGiveTheSameUtf8) {
    struct Case {
        std::u16string typed;
        const char* utf8;
        const char* echo;
    } cases[] = {
        {u"secret", "secret", "******"},
        {u"p\u00e4ssw\u00f6rd", "p\xc3\xa4ssw\xc3\xb6rd", "********"},
        {u"\u6f22\u5b57", "\xe6\xbc\xa2\xe5\xad\x97", "**"},
        {u"a\U0001F511b", "a\xf0\x9f\x94\x91" "b", "***"},
        {u"\u20ac", "\xe2\x82\xac", "*"},
    };
    for (const Case& c : cases) {
        Edited from_console = type(units(c.typed));
        EXPECT_EQ(from_console.text, c.utf8);
        EXPECT_EQ(from_console.echo, c.echo);
        Edited from_bytes = type(bytes(c.utf8));
        EXPECT_EQ(from_bytes.text, c.utf8);
        EXPECT_EQ(from_bytes.echo, c.echo);
    }
}

TEST(PasswordEditor, BackspaceTakesBackOneCharacter) {
    const int BS = 8, DEL = 127;
    struct Case {
        std::vector<int> keys;
        const char* text;
        const char* echo;
    } cases[] = {
        {{'a', 'b', BS, 'c'}, "ac", "**<*"},
        {{BS, 'a'}, "a", "*"},  // nothing to erase: no echo
        {{'a', DEL, DEL}, "", "*<"},
        {{'x', 0xC3, 0xA4, BS}, "x", "**<"},                       // two bytes, one character
        {{0xF0, 0x9F, 0x94, 0x91, BS, 'z'}, "z", "*<*"},          // four
        {{CONSOLE_UTF16 | 0xD83D, CONSOLE_UTF16 | 0xDD11, CONSOLE_UTF16 | BS, 'q'}, "q", "*<*"},
        {{CONSOLE_UTF16 | 0x00E4, CONSOLE_UTF16 | DEL}, "", "*<"},
    };
    for (const Case& c : cases) {
        Edited e = type(c.keys);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.echo, c.echo);
    }
}

// A half of a surrogate pair alone is no character: nothing stored, nothing echoed.
TEST(PasswordEditor, LoneSurrogatesAreDropped) {
    EXPECT_EQ(type({CONSOLE_UTF16 | 0xDC00, 'a'}).text, "a");
    EXPECT_EQ(type({CONSOLE_UTF16 | 0xD800, 'a'}).text, "a");
    EXPECT_EQ(type({CONSOLE_UTF16 | 0xD800, CONSOLE_UTF16 | 0xD801, CONSOLE_UTF16 | 0xDC37}).text,
              "\xf0\x90\x90\xb7");  // U+10437: the later high half counts
}

// What does not fit is echoed but not stored, and a character never in part.
TEST(PasswordEditor, FullBufferStoresWholeCharactersOnly) {
    Edited e = type(units(u"ab\u20ac"), 5);  // room for 4 bytes: "ab" and not the 3-byte sign
    EXPECT_EQ(e.text, "ab");
    EXPECT_EQ(e.echo, "***");
    EXPECT_EQ(type(bytes("abcdef"), 5).text, "abcd");
}

}  // namespace
