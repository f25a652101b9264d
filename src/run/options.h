// The command line: without arguments the run asks its three questions; a
// start field (and a count) on the command line answers them instead.
#pragma once

#include <cstdint>
#include <string>

enum command_action { RUN_ACTION, HELP_ACTION, VERSION_ACTION, COUNT_ACTION, USAGE_ERROR };

struct command_line {
    command_action action = RUN_ACTION;
    bool answers_given = false;  // the field (and the count) came with the command
    char letter = 0;             // 'a' to 'g'
    char digit = 0;              // '1' to '7'
    std::int32_t count = 1;      // tours wanted
    bool no_wait = false;        // no key wait after the totals
    std::string error;           // what is wrong, for USAGE_ERROR
    // COUNT_ACTION: every field's tours, or (false) those of the field above
    bool count_whole_board = false;
    bool count_asked = false;           // --count seen
    bool count_field_attached = false;  // as --count=FIELD
};

command_line read_command_line(int argc, const char* const* argv);

// The texts of --help and --version, with "\n" line ends.
std::string usage_text();
std::string version_text();
