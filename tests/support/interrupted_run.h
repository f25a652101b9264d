// What a run from g1 interrupted at any moment may leave: the header followed
// by whole blocks only, block i holding tour i with the time that the
// console showed for tour i.
#pragma once

#include <string>

// Empty when the file and the console agree with that; otherwise what is wrong.
// `blocks` is set to the number of whole blocks found.
std::string check_interrupted_g1(const std::string& file, const std::string& console, int& blocks);
