// What a run from g1 interrupted at any moment may leave: the header followed
// by whole blocks only, block i holding tour i with the time that the
// console showed for tour i. The file leads: it may hold the block of a tour
// whose console line was not written yet, never more than that one.
#pragma once

#include <string>

struct interrupted_check {
    std::string wrong;  // empty when the file and the console agree; otherwise what is wrong
    int blocks;         // whole blocks in the file
    int announced;      // tours whose number the console showed
};

// `killed`: ended by SIGKILL, which the kernel may deliver in the middle of a
// write that crosses a page of the file, so the last block may be cut short;
// it is never announced on the console, since the file leads.
interrupted_check check_interrupted_g1(const std::string& file, const std::string& console, bool killed = false);
