// What a run from g1 interrupted at any moment may leave: the header followed
// by whole blocks only, block i holding tour i with the time that the
// console showed for tour i. The file leads: it may hold the blocks of tours
// settled together whose console lines were not written yet, never more
// than one such batch (REPORT_BATCH_TOURS).
#pragma once

#include <string>

struct interrupted_check {
    std::string wrong;  // empty when the file and the console agree; otherwise what is wrong
    int blocks;         // whole blocks in the file
    int announced;      // tours whose number the console showed
};

// How the run ended, for what it may leave besides the header and whole blocks.
enum class interruption {
    // By a signal held while a piece is written: at most one batch of
    // blocks ahead of the console, whose lines had not been written yet.
    held_signal,
    // By SIGKILL, which the kernel may deliver in the middle of a write that
    // crosses a page of the file: the last block may be cut short, and a run
    // killed before its header leaves an empty file or none.
    killed,
    // By Ctrl+C on its terminal, which throws away the output it has not yet
    // shown: any number of blocks may be ahead of what the console showed.
    terminal_interrupt,
};

interrupted_check check_interrupted_g1(const std::string& file, const std::string& console,
                                       interruption how = interruption::held_signal);
