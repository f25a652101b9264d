#include "console/console.h"
#include "console/cp866.h"
#include "console/line_ends.h"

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
