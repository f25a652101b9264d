/*
 * Feeds whole inputs to ask_questions from memory and compares the questions shown, the answers
 * taken and whether all three came. The expected console is spelled as a string of letters, so a
 * refused answer appears as a repeated letter. Input, console capture and answers are shared
 * globals: each case sets them before the call and ends the capture after it.
 */
#include "run/dialogue.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/cp866.h"
#include "run/input.h"
#include "search/board.h"

// What the console shows: B the banner, L D C the letter, digit and count questions.
static std::string expected_console(const std::string& letters)
{
    std::string text;
    for (char c : letters) {
        if (c == 'B') text += cp866(u8"Путь обхода конём всех 49 клеток шахматной доски размера 7x7. Рекурсия\r\n");
        if (c == 'L') text += cp866(u8"Введите одну из 7 букв: a..g:   ");
        if (c == 'D') text += cp866(u8"Введите одну из 7 цифр: 1..7:   ");
        if (c == 'C') text += cp866(u8"Введите количество выводимых решений:  ");
    }
    return text;
}

// One input and its outcome; field holds the letter and the digit together, as in "g7", and wanted
// is compared only where field is set.
struct dialogue_case {
    const char* why;
    std::string input;
    const char* questions;
    const char* field;  // nullptr: the input ends before three answers
    int wanted;
};

TEST(Dialogue, AsksUntilEachAnswerIsAccepted)
{
    // In "xyz" each byte is refused by itself, so the letter question comes 1 + 3 = 4 times. A
    // refused 0 keeps the rest of its line, so the 5 in "g7 0 5" is the count; "abc 9" loses its
    // line, and the 9 with it. The Cyrillic literal is split because \xA4 followed by 6 would be
    // read as one longer hex escape.
    const dialogue_case cases[] = {
        {"accepted at the first try", "g\n7\n1\n", "BLDC", "g7", 1},
        {"letter past g", "h\ng\n7\n1\n", "BLLDC", "g7", 1},
        {"upper case", "A\na\n1\n1\n", "BLLDC", "a1", 1},
        {"digits 0 and 8", "g\n0\n8\n7\n1\n", "BLDDDC", "g7", 1},
        {"count 0, the rest of the line kept", "g7 0 5\n", "BLDCC", "g7", 5},
        {"each refused byte asks again", "xyz\ng\n7\n1\n", "BLLLLDC", "g7", 1},
        {"one line, three answers", "b35\n", "BLDC", "b3", 5},
        {"field on one line, count on the next", "a1\n2\n", "BLDC", "a1", 2},
        {"negative count", "g7\n-5\n+3\n", "BLDCC", "g7", 3},
        {"plain count", "g7\n3\n", "BLDC", "g7", 3},
        {"white space only asks nothing anew", "  \n\t\n\r\n g \n\n 7\v\f1", "BLDC", "g7", 1},
        {"Cyrillic byte refused",
         "\xA0 c\xA4"
         "6 2",
         "BLLDDC", "c6", 2},
        {"count stops before the first non-digit", "g7 12abc\n", "BLDC", "g7", 12},
        {"not a number: the rest of its line dropped", "g7\nabc 9\n4\n", "BLDCC", "g7", 4},
        {"a sign without digits", "g7 + 8\n2\n", "BLDCC", "g7", 2},
        {"too large: refused, line dropped", "g7\n99999999999 5\n6\n", "BLDCC", "g7", 6},
        {"largest count", "g7 2147483647", "BLDC", "g7", 2147483647},
        {"one past the largest", "g7 2147483648 7\n1", "BLDCC", "g7", 1},
        {"smallest 32-bit number is negative", "g7 -2147483648 1", "BLDCC", "g7", 1},
        {"end before any answer", "", "BL", nullptr, 0},
        {"end after white space", " \n \n", "BL", nullptr, 0},
        {"end after the letter", "g", "BLD", nullptr, 0},
        {"end at the count", "g7\n", "BLDC", nullptr, 0},
        {"end after refused letters", "xyz", "BLLLL", nullptr, 0},
        {"end after a refused count", "g7 0", "BLDCC", nullptr, 0},
        {"end while dropping a line", "g7 abc", "BLDC", nullptr, 0},
        {"end after a sign", "g7 -", "BLDC", nullptr, 0},
    };
    for (const dialogue_case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string console;
        console_capture(&console);
        input_from_memory(c.input);
        // Cleared so that a count left by the case before can't pass for this one's answer.
        solutions_wanted = 0;
        const bool answered = ask_questions();
        // Ended before the checks, as a failed ASSERT leaves the function and the console string
        // with it.
        console_capture(nullptr);
        EXPECT_EQ(console, expected_console(c.questions));
        // An ASSERT, because a wrong true here would lead to reading field through a null pointer
        // below.
        ASSERT_EQ(answered, c.field != nullptr);
        if (!answered) continue;
        EXPECT_EQ(start_letter_char, c.field[0]);
        EXPECT_EQ(start_digit_char, c.field[1]);
        EXPECT_EQ(solutions_wanted, c.wanted);
    }
}
