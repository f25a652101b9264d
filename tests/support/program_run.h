// Runs the built knight7 as a user would from a pipe: in a folder of its own,
// with no controlling terminal, the answers on standard input.
#pragma once

#include <string>
#include <vector>

struct program_run {
    std::string console;  // standard output, byte for byte
    std::string errors;   // standard error
    int status;           // exit status, or -1 when it did not end by itself
    int ending_signal;    // the signal that ended it, 0 when it exited
};

// A fresh empty folder under the system's temporary folder.
std::string make_temp_folder();

program_run run_knight7(const std::string& folder, const std::string& input, int timeout_seconds = 120);

// The same with no file allowed to grow past `bytes`, as under `ulimit -f`:
// SIGXFSZ keeps its default action.
program_run run_knight7_file_limit(const std::string& folder, const std::string& input, long bytes);

// The same, with `prepare` run in the child just before knight7 starts
// (to change its standard output, say; `console` then stays empty).
program_run run_knight7_prepared(const std::string& folder, const std::string& input, void (*prepare)());

// The same, killed with SIGKILL after `milliseconds` if it has not ended by then.
program_run run_knight7_killed(const std::string& folder, const std::string& input, int milliseconds);

// The same with these arguments after the program's name, killed with
// SIGKILL after `limit_ms`, with `prepare` (if any) run in the child first.
program_run run_knight7_with(const std::string& folder, const std::vector<std::string>& args, const std::string& input,
                             int limit_ms = 120000, void (*prepare)() = nullptr);

// The same for another build of the program, `exe`, with no input.
program_run run_build_with(const char* exe, const std::string& folder, const std::vector<std::string>& args,
                           int limit_ms, void (*prepare)() = nullptr);

// The same with standard output a pipe that nobody reads: once the run has
// stalled in a console write to the full pipe it gets signal `number`, and
// then the pipe is read out.
struct stalled_run {
    program_run run;
    std::string blocked_write;  // the bytes of the console write it stalled in
    int other_threads;          // threads besides the reporting one, at the stall
    int threads_taking_signal;  // how many of them would take the signal
};
stalled_run run_knight7_stalled_console(const std::string& folder, const std::string& input, int number);

// The same with these arguments, no input and standard output a pipe that
// the test reads, after `pause_ms` at first; `prepare` (if any) runs in the
// child first. With `number` not 0, the run gets that signal as soon as it
// has written to standard error.
program_run run_knight7_piped(const std::string& folder, const std::vector<std::string>& args, void (*prepare)(),
                              int pause_ms, int number = 0);

// Confines the calling process (a child about to start knight7, say) to one
// of the cores it may run on, so that a search takes about as long on a
// machine of 4 cores as on one of 64. From e1, the first tour then takes
// some seconds; from d2, much longer.
void keep_to_one_core();

std::string read_whole_file(const std::string& path);

// Each time "d.ddd" replaced by "T" (a total time of ten seconds or more
// with the padding space it pushed out), so that runs compare byte for byte
// whatever the machine's speed.
std::string mask_times(const std::string& text);

// The times that mask_times masks, in the order they stand.
std::vector<std::string> find_times(const std::string& text);
