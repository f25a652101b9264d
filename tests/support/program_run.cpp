/*
 * Runs the knight7 executable, or another build given by path, as a child process in a chosen
 * folder and gathers its console text, error text and ending. Plain runs go through run_until,
 * which uses hidden files in that folder and kills at a limit; two other runners connect the
 * console to a pipe, so that the child can be stalled or signalled while it writes. The hidden
 * files are removed before a runner returns, so runs at the same time need separate folders. The
 * functions at the end find or mask times, so that outputs of different runs can be compared.
 */
#include "support/program_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

// The folders a test process made, removed when it ends: a killed run's
// results file alone can be hundreds of MB, and a suite's leftovers once
// filled the disk. Only the process that made them removes them, not a
// child of its that ends through exit().
static std::mutex folders_lock;  // tests make folders from several threads
static std::vector<std::string> made_folders;
// Set together with the first folder. A forked child inherits the list and the exit handler, but
// its own getpid() differs from this value.
static pid_t folders_owner;

static void remove_made_folders()
{
    if (getpid() != folders_owner) return;
    for (const std::string& folder : made_folders) {
        // The overload with an error code reports a failed removal instead of throwing, so one
        // stubborn folder does not keep the rest from being removed.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

std::string make_temp_folder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/knight7-test-XXXXXX";
    // mkdtemp writes the unique name over the six X's in place, so `pattern` is the real path from
    // here on.
    if (!mkdtemp(pattern.data())) std::abort();
    const std::lock_guard<std::mutex> hold(folders_lock);
    // An empty list means this is the first folder, so the handler is registered once. As
    // made_folders already exists by then, the handler runs before the vector is destroyed.
    if (made_folders.empty()) {
        folders_owner = getpid();
        std::atexit(remove_made_folders);
    }
    made_folders.push_back(pattern);
    return pattern;
}

std::string read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

static void write_whole_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

static program_run run_until(const std::string& folder, const std::string& input, int limit_ms, long file_limit = -1,
                             void (*prepare)() = nullptr, const std::vector<std::string>& args = {},
                             const char* exe = KNIGHT7_EXE);

program_run run_knight7(const std::string& folder, const std::string& input, int timeout_seconds)
{
    return run_until(folder, input, timeout_seconds * 1000);
}

program_run run_knight7_file_limit(const std::string& folder, const std::string& input, long bytes)
{
    return run_until(folder, input, 120000, bytes);
}

program_run run_knight7_prepared(const std::string& folder, const std::string& input, void (*prepare)())
{
    return run_until(folder, input, 120000, -1, prepare);
}

// Has the signature of `prepare`: called in the child, it sees the child's own pid, and the
// affinity it sets lasts through execv. With cores 2, 5 and 7 allowed and pid 1000, skip is 1000 %
// 3 = 1, so core 2 is passed over and core 5 taken.
void keep_to_one_core()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) == 0) return;
    // Runs side by side take different cores.
    int skip = static_cast<int>(getpid() % CPU_COUNT(&allowed));
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        // skip is counted down at allowed cores only, because the first test short-circuits for
        // the others.
        if (!CPU_ISSET(core, &allowed) || skip-- > 0) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

// A run that ends before the time is up comes back with its ordinary exit status, so a caller has
// to allow for both endings.
program_run run_knight7_killed(const std::string& folder, const std::string& input, int milliseconds)
{
    return run_until(folder, input, milliseconds);
}

program_run run_knight7_with(const std::string& folder, const std::vector<std::string>& args, const std::string& input,
                             int limit_ms, void (*prepare)())
{
    return run_until(folder, input, limit_ms, -1, prepare, args);
}

// The other build still gets "knight7" as its argv[0], and its standard input is empty.
program_run run_build_with(const char* exe, const std::string& folder, const std::vector<std::string>& args,
                           int limit_ms, void (*prepare)())
{
    return run_until(folder, "", limit_ms, -1, prepare, args, exe);
}

static program_run run_until(const std::string& folder, const std::string& input, int limit_ms, long file_limit,
                             void (*prepare)(), const std::vector<std::string>& args, const char* exe)
{
    // Built before the fork, like the paths, so the child has no strings to allocate before execv.
    // The pointers borrow from `args`, which must stay unchanged until then.
    std::vector<const char*> argv = {"knight7"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const std::string in_path = folder + "/.input", out_path = folder + "/.console", err_path = folder + "/.errors";
    write_whole_file(in_path, input);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal: the key wait returns at once
        // Set in the child, so the test process keeps its own limit. It holds for each regular
        // file the child writes, the console and error files included.
        if (file_limit >= 0) {
            // SIGXFSZ keeps its default action, as after `ulimit -f` in a shell.
            const rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // _exit leaves without running the exit handlers or flushing stdio buffers copied from the
        // test process. A caller sees 126 for a folder that cannot be entered and 127 for a
        // program that cannot be started.
        if (chdir(folder.c_str()) != 0) _exit(126);
        dup2(open(in_path.c_str(), O_RDONLY), 0);
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        // Comes after the redirections, so anything it prints lands in the captured files, and
        // last before execv, so that settings such as affinity pass to the program.
        if (prepare) prepare();
        execv(exe, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    int status = 0;
    int waited_ms = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (waited_ms >= limit_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // Marks a run killed at the limit: both decodings below are skipped, leaving status -1
            // and ending_signal 0. A run that dies of a signal by itself reports that signal
            // instead.
            status = -1;
            break;
        }
        usleep(1000);
        waited_ms += 1;
    }
    program_run run{read_whole_file(out_path), read_whole_file(err_path), -1, 0};
    if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (status != -1 && WIFSIGNALED(status)) run.ending_signal = WTERMSIG(status);
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return run;
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Waits for the child to end and takes its ending and its standard error
// into `run`.
static void take_ending(pid_t pid, const std::string& err_path, program_run& run)
{
    int status = 0;
    // Blocks without a limit, so callers first drain and close the pipe; a child still stuck in a
    // write to it could not end.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.ending_signal = WTERMSIG(status);
    run.errors = read_whole_file(err_path);
}

// Polls until the process sleeps in a write to a full pipe, at most 30 s.
static void wait_until_stalled_in_pipe(pid_t pid)
{
    // The kernel shows here the name of the function the process sleeps in. If the time runs out,
    // the caller goes on just the same.
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    for (int waited_ms = 0; waited_ms < 30000; waited_ms += 10) {
        if (read_whole_file(wchan).find("pipe_write") != std::string::npos) return;
        usleep(10000);
    }
}

// The bytes that the process's blocked write(2) call is giving, read from its
// memory while it sleeps.
static std::string blocked_write_bytes(pid_t pid)
{
    const std::string call = read_whole_file("/proc/" + std::to_string(pid) + "/syscall");
    unsigned long number = 0, fd = 0, address = 0, size = 0;
    // The line holds the call number in decimal and its arguments in hex; 1 is write on x86-64. A
    // process that is not in a system call shows no such numbers, which gives an empty result.
    if (std::sscanf(call.c_str(), "%lu %lx %lx %lx", &number, &fd, &address, &size) != 4 || number != 1) return "";
    std::string bytes(size, '\0');
    const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    // In this file the offset is the address in the process's memory. A short or failed read is
    // trimmed below to what arrived.
    const ssize_t got = pread(memory, bytes.data(), size, static_cast<off_t>(address));
    close(memory);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// How many threads of the process other than its first one exist, and how
// many of them do not block signal `number`.
static void count_threads_taking(pid_t pid, int number, int& threads, int& taking)
{
    threads = 0;
    taking = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder) return;
    for (dirent* entry; (entry = readdir(folder));) {
        // Skips "." and "..", and the first thread, whose id equals the pid.
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == pid) continue;
        const std::string status = read_whole_file(tasks + "/" + entry->d_name + "/status");
        const std::size_t at = status.find("SigBlk:");
        // A thread that ended since the folder was read has no status text left and is not
        // counted.
        if (at == std::string::npos) continue;
        ++threads;
        const unsigned long long blocked = std::strtoull(status.c_str() + at + 7, nullptr, 16);
        // Bit n - 1 of the mask stands for signal n: SIGINT, number 2, is blocked when 0x2 is set.
        if (!(blocked & (1ULL << (number - 1)))) ++taking;
    }
    closedir(folder);
}

stalled_run run_knight7_stalled_console(const std::string& folder, const std::string& input, int number)
{
    const std::string in_path = folder + "/.input", err_path = folder + "/.errors";
    write_whole_file(in_path, input);
    int console[2];
    if (pipe(console) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(folder.c_str()) != 0) _exit(126);
        dup2(open(in_path.c_str(), O_RDONLY), 0);
        dup2(console[1], 1);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        close(console[0]);
        close(console[1]);
        execl(KNIGHT7_EXE, "knight7", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held this end open, the read loop below would never see the end of the
    // output.
    close(console[1]);
    wait_until_stalled_in_pipe(pid);
    const std::string blocked = blocked_write_bytes(pid);
    int threads = 0, taking = 0;
    count_threads_taking(pid, number, threads, taking);
    // Sent before anything is read from the pipe, so the signal meets the process while its write
    // is still blocked. Draining the pipe afterwards lets it go on and end.
    kill(pid, number);
    program_run run{"", "", -1, 0};
    char buffer[65536];
    for (ssize_t got; (got = read(console[0], buffer, sizeof buffer)) > 0;) run.console.append(buffer, got);
    close(console[0]);
    take_ending(pid, err_path, run);
    unlink(in_path.c_str());
    unlink(err_path.c_str());
    return {run, blocked, threads, taking};
}

static long file_size(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : 0;
}

program_run run_knight7_piped(const std::string& folder, const std::vector<std::string>& args, void (*prepare)(),
                              int pause_ms, int number)
{
    std::vector<const char*> argv = {"knight7"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const std::string err_path = folder + "/.errors";
    int console[2];
    if (pipe(console) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(folder.c_str()) != 0) _exit(126);
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(console[1], 1);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        close(console[0]);
        close(console[1]);
        if (prepare) prepare();
        execv(KNIGHT7_EXE, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(console[1]);
    // Nothing is read during the pause, so a child that writes enough fills the pipe and has to
    // wait.
    usleep(static_cast<useconds_t>(pause_ms) * 1000);
    program_run run{"", "", -1, 0};
    // Number 0 asks for no signal.
    bool signalled = number == 0;
    char buffer[65536];
    for (int waited_ms = 0;;) {
        // The first bytes in the error file are the cue for the signal, which is sent once.
        if (!signalled && file_size(err_path) > 0) {
            kill(pid, number);
            signalled = true;
        }
        pollfd ready{console[0], POLLIN, 0};
        if (poll(&ready, 1, 10) == 0) {
            // Only polls that time out add to the count, so a run that keeps writing is not cut
            // off. The kill closes the child's end of the pipe, and the read below then ends the
            // loop.
            if ((waited_ms += 10) > 120000) kill(pid, SIGKILL);
            continue;
        }
        const ssize_t got = read(console[0], buffer, sizeof buffer);
        if (got <= 0) break;
        run.console.append(buffer, static_cast<std::size_t>(got));
    }
    close(console[0]);
    take_ending(pid, err_path, run);
    unlink(err_path.c_str());
    return run;
}

static bool is_word_byte(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The length of a time "d.ddd" (any number of whole seconds) standing alone
// at `at`, not inside a longer number such as 1.430231e+007; 0 if none.
static std::size_t time_at(const std::string& text, std::size_t at)
{
    if (at > 0 && is_word_byte(text[at - 1])) return 0;
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) ++end;
    // Needs at least one whole digit and room for the point and three decimals, which also keeps
    // the indexes below inside the text.
    if (end == at || end + 4 > text.size() || text[end] != '.') return 0;
    if (!is_digit(text[end + 1]) || !is_digit(text[end + 2]) || !is_digit(text[end + 3])) return 0;
    end += 4;
    if (end < text.size() && is_word_byte(text[end])) return 0;
    return end - at;
}

// The total time stands right-aligned in six places, then four spaces; a
// time of ten seconds or more fills the place of its padding space.
static bool is_total_time(const std::string& text, std::size_t end) { return text.compare(end, 4, "    ") == 0; }

std::string mask_times(const std::string& text)
{
    std::string masked;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = time_at(text, at);
        if (length == 0) {
            masked += text[at++];
            continue;
        }
        // Makes both widths mask alike: " 9.123" keeps its padding space and becomes " T", while
        // "10.123" has none and gets one here. Times elsewhere, not followed by four spaces,
        // become a bare "T".
        if (length > 5 && is_total_time(text, at + length)) masked += ' ';
        masked += 'T';
        at += length;
    }
    return masked;
}

std::vector<std::string> find_times(const std::string& text)
{
    std::vector<std::string> times;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (const std::size_t length = time_at(text, at)) {
            times.push_back(text.substr(at, length));
            // With the loop's own increment, the search resumes just after the time.
            at += length - 1;
        }
    return times;
}
