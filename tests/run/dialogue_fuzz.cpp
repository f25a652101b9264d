// Any bytes on standard input end the dialogue in three valid answers or in
// the end of the input: never a crash, an endless loop or output that grows
// faster than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "run/dialogue.h"
#include "run/input.h"
#include "search/board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t BANNER_AND_QUESTIONS = 200;  // bytes, with room to spare
    constexpr std::size_t LONGEST_QUESTION = 64;
    std::string console;
    console_capture(&console);
    input_from_memory(std::string_view(reinterpret_cast<const char*>(data), size));
    solutions_wanted = 0;
    const bool answered = ask_questions();
    console_capture(nullptr);
    if (answered) {
        if (start_letter_char < 'a' || start_letter_char > 'g') std::abort();
        if (start_digit_char < '1' || start_digit_char > '7') std::abort();
        if (solutions_wanted <= 0) std::abort();
    }
    // At most one question again for each byte read.
    if (console.size() > BANNER_AND_QUESTIONS + size * LONGEST_QUESTION) std::abort();
    return 0;
}
