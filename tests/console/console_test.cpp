/*
 * Checks that program texts become code page 866 bytes, that line ends gain a carriage return, and
 * that those bytes convert back to Unicode and UTF-8. Two tests read whole console writes from a
 * string set by console_capture. Capture, hooks and encoding outlast a call, so these tests reset
 * them before their strings go out of scope.
 */
#include "console/console.h"
#include "console/cp866.h"
#include "console/line_ends.h"
#include "console/utf8.h"

#include <iconv.h>

#include <gtest/gtest.h>

TEST(Console, RussianTextsBecomeCodePage866Bytes)
{
    // А-п, р-я and ё each sit in their own run of the code page.
    EXPECT_EQ(std::string_view(cp866(u8"АЯапряЁё")), "\x80\x9F\xA0\xAF\xE0\xEF\xF0\xF1");
    EXPECT_EQ(std::string_view(cp866(u8"конём")), "\xAA\xAE\xAD\xF1\xAC");
    EXPECT_EQ(std::string_view(cp866(u8"7x7. a..g:   ")), "7x7. a..g:   ");
}

TEST(Console, EveryLineEndIsWrittenAsCrLf)
{
    EXPECT_EQ(with_crlf("a\nb\n\n"), "a\r\nb\r\n\r\n");
    EXPECT_EQ(with_crlf("no line end"), "no line end");

    std::string seen;
    console_capture(&seen);
    console_write("one\n");
    console_write(cp866(u8"два\n"));
    console_capture(nullptr);
    EXPECT_EQ(seen, "one\r\n\xA4\xA2\xA0\r\n");
}

// glibc's own CP866 converter is the oracle for all 128 bytes of the upper half.
TEST(Console, UpperHalfMatchesTheSystemConverter)
{
    iconv_t to_utf32 = iconv_open("UTF-32LE", "CP866");
    ASSERT_NE(to_utf32, reinterpret_cast<iconv_t>(-1));
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char in = static_cast<char>(byte);
        unsigned char out[4]{};
        // Set up anew for each byte, because iconv moves both pointers on and counts both sizes
        // down.
        char* in_at = &in;
        char* out_at = reinterpret_cast<char*>(out);
        std::size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(iconv(to_utf32, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1)) << byte;
        // Joins the bytes lowest first, as UTF-32LE stores them; the top one is widened before its
        // shift, which could overflow a signed int.
        const char32_t expected = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
        EXPECT_EQ(cp866_character(static_cast<unsigned char>(byte)), expected) << "byte " << byte;
    }
    iconv_close(to_utf32);
}

TEST(Console, Utf8FormOfTheProgramsTexts)
{
    // Two-byte letters, the three-byte box corner, ASCII untouched.
    EXPECT_EQ(utf8_from_cp866(cp866(u8"Путь обхода конём 7x7.")),
              std::string(reinterpret_cast<const char*>(u8"Путь обхода конём 7x7.")));
    EXPECT_EQ(utf8_from_cp866("\x80\xEF\xF1\xBF\xFF a"), "\xD0\x90\xD1\x8F\xD1\x91\xE2\x94\x90\xC2\xA0 a");
    EXPECT_EQ(utf8_from_cp866(""), "");
}

// The hooks are plain functions without arguments, so they reach the test's string through this
// pointer.
static std::string* hook_sink = nullptr;
static void mark_before() { *hook_sink += '['; }
static void mark_after() { *hook_sink += ']'; }

TEST(Console, ChosenEncodingAndHooksAroundEachWrite)
{
    std::string seen;
    hook_sink = &seen;
    // Hooks and capture append to the same string, so its order shows that each bracket pair
    // encloses one whole write, line end included.
    console_capture(&seen);
    console_set_hooks(mark_before, mark_after);
    console_use_utf8(true);
    console_write(cp866(u8"Решение\n"));
    console_use_utf8(false);
    console_write(cp866(u8"да:  "));
    console_write("\n");
    console_set_hooks(nullptr, nullptr);
    console_write("x\n");
    console_capture(nullptr);
    const std::string utf8_word = reinterpret_cast<const char*>(u8"Решение");
    EXPECT_EQ(seen, std::string("[").append(utf8_word).append("\r\n][\xA4\xA0:  ][\r\n]x\r\n"));
}
