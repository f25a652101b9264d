/*
 * Builds the expected output text byte for byte, with CR LF line ends and Russian text in code
 * page 866. Times are the fixed letter T, so runs of different length compare equal once their own
 * times are masked.
 */
#include "support/expected_run.h"

#include <cstdio>
#include <sstream>

#include "console/cp866.h"

std::string expected_dialogue()
{
    return cp866(u8"Путь обхода конём всех 49 клеток шахматной доски размера 7x7. Рекурсия\r\n") +
           cp866(u8"Введите одну из 7 букв: a..g:   ") + cp866(u8"Введите одну из 7 цифр: 1..7:   ") +
           cp866(u8"Введите количество выводимых решений:  ");
}

std::string expected_header()
{
    return "This program use recursion.\r\n"
           "The course of knight on chess board. \r\n"
           "The chess board have size 7x7, 49 fields. \r\n"
           "The knight occupy every fields only one times. \r\n\r\n";
}

// check_interrupted_g1 counts on this layout: a title, one line per field and an empty line, with
// "time = T" in the title for it to replace.
std::string expected_block(int number, const std::string& steps_text, const std::vector<std::string>& fields)
{
    char line[96];
    std::snprintf(line, sizeof line, "The solution %6d,  step = %s,  time = T s:\r\n", number, steps_text.c_str());
    std::string text = line;
    int move = 0;
    for (const std::string& field : fields) {
        // Needs a lowercase letter and a digit: c5 gives 2 * 7 + 5 = 19, so as third field its
        // line reads " 3  c5  19".
        const int field_number = (field[0] - 'a') * 7 + (field[1] - '0');
        std::snprintf(line, sizeof line, "%2d  %s  %2d\r\n", ++move, field.c_str(), field_number);
        text += line;
    }
    return text + "\r\n";
}

std::string expected_tour_line(int number)
{
    char text[24];
    std::snprintf(text, sizeof text, "%6d", number);
    return cp866(u8"Решение  ") + text + cp866(u8" найдено. Время работы = T  с\r\n");
}

std::string expected_totals(const std::string& steps_text, const std::string& saved_in)
{
    // An empty `saved_in` selects the line for a run without solutions.
    return cp866(u8"Время работы  =   T    с\r\n") + cp866(u8"Сделано всего пробных ходов конём: ") + steps_text +
           "\r\n" +
           (saved_in.empty() ? cp866(u8"Решений нет\r\n") : cp866(u8"Решения сохранены в файле ") + saved_in + "\r\n");
}

std::vector<std::string> split_fields(const std::string& fields)
{
    std::istringstream in(fields);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}
