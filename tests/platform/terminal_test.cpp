// The locale name's character set, for a locale that is not installed.
#include "platform/terminal.h"

#include <gtest/gtest.h>

TEST(LocaleName, UTF8OnlyWhenTheCharacterSetAfterTheDotSaysSo)
{
    struct {
        const char* name;
        bool utf8;
    } const cases[] = {
        {"ru_RU.UTF-8", true},
        {"en_US.utf8", true},
        {"C.UTF8", true},
        {"de_DE.Utf-8@euro", true},  // a modifier after the character set
        {"ru_RU.CP866", false},
        {"ru_RU.KOI8-R", false},
        {"ru_RU", false},  // no character set named
        {"UTF-8", false},  // no dot: a language, not a character set
        {"ru_RU.UTF-88", false},
        {"ru_RU.utf", false},
        {"", false},
        {"C", false},
    };
    for (const auto& c : cases) EXPECT_EQ(locale_name_says_utf8(c.name), c.utf8) << c.name;
}
