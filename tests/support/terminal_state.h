// Looks at a terminal's state from the process that uses it.
#pragma once

#include <termios.h>

#include <string>

// Every field that tcgetattr gives: the four mode sets, the line
// discipline, the control characters and both speeds.
bool same_settings(const termios& a, const termios& b);

// What differs between two settings, for a failure's message.
std::string settings_difference(const termios& a, const termios& b);

// Whether a typed byte waits unread on standard input, the terminal.
bool something_left_unread();
