#include "run/dialogue.h"

#include <cstdint>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/cp866.h"
#include "number_forms/number_forms.h"
#include "run/input.h"
#include "search/board.h"

char start_letter_char;
char start_digit_char;

static const char LAST_LETTER = static_cast<char>('a' + BOARD_SIDE - 1);
static const char LAST_DIGIT = static_cast<char>('0' + BOARD_SIDE);

// Tab, line feed, vertical tab, form feed, carriage return and blank.
static bool is_white_space(int byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }

static void skip_white_space()
{
    while (is_white_space(input_peek())) input_take();
}

// The next byte after white space, or nullopt at the end of the input.
static std::optional<char> read_answer_char()
{
    skip_white_space();
    const int byte = input_take();
    if (byte == INPUT_END) return std::nullopt;
    return static_cast<char>(byte);
}

static bool is_digit(int byte) { return byte >= '0' && byte <= '9'; }

// A decimal integer after white space, with an optional sign; reading stops
// before the first byte that is not a digit. Something that is no number, or
// does not fit 32 bits, gives 0 with the rest of its line dropped. nullopt at
// the end of the input.
static std::optional<std::int32_t> read_answer_count()
{
    constexpr long long LIMIT = 2147483648LL;  // one past the largest count; -LIMIT still fits
    skip_white_space();
    if (input_peek() == INPUT_END) return std::nullopt;
    bool negative = false;
    if (input_peek() == '+' || input_peek() == '-') negative = input_take() == '-';
    if (!is_digit(input_peek())) {
        if (!input_drop_line()) return std::nullopt;
        return 0;
    }
    long long value = 0;
    bool too_large = false;
    while (is_digit(input_peek())) {
        value = value * 10 + (input_take() - '0');
        if (value > LIMIT) {
            too_large = true;
            value = LIMIT;
        }
    }
    if (too_large || (!negative && value == LIMIT)) {
        if (!input_drop_line()) return std::nullopt;
        return 0;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

static void write_banner()
{
    console_write(cp866(u8"Путь обхода конём всех ") + form_int(FIELD_COUNT) +
                  cp866(u8" клеток шахматной доски размера ") + form_int(BOARD_SIDE) + "x" + form_int(BOARD_SIDE) +
                  cp866(u8". Рекурсия\n"));
}

// Asks until the answer lies from `first` to `last`; nullopt when the input ended.
static std::optional<char> ask_char(const std::string& question, char first, char last)
{
    for (;;) {
        console_write(question);
        const std::optional<char> answer = read_answer_char();
        if (!answer || (*answer >= first && *answer <= last)) return answer;
    }
}

void take_answers(char letter, char digit, std::int32_t count)
{
    write_banner();
    start_letter_char = letter;
    start_digit_char = digit;
    solutions_wanted = count;
}

bool ask_questions()
{
    write_banner();
    const std::optional<char> letter =
        ask_char(cp866(u8"Введите одну из ") + form_int(BOARD_SIDE) + cp866(u8" букв: a..") + LAST_LETTER + ":   ", 'a',
                 LAST_LETTER);
    if (!letter) return false;
    const std::optional<char> digit =
        ask_char(cp866(u8"Введите одну из ") + form_int(BOARD_SIDE) + cp866(u8" цифр: 1..") + LAST_DIGIT + ":   ", '1',
                 LAST_DIGIT);
    if (!digit) return false;
    std::optional<std::int32_t> count;
    do {
        console_write(cp866(u8"Введите количество выводимых решений:  "));
        count = read_answer_count();
        if (!count) return false;
    } while (*count <= 0);
    start_letter_char = *letter;
    start_digit_char = *digit;
    solutions_wanted = *count;
    return true;
}
