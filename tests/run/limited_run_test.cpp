// The program within the memory and threads the process may have: a limit
// makes the run slower or smaller, never different, and never ends it by a
// signal.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console/cp866.h"
#include "run/memory_shortage.h"
#include "support/expected_run.h"
#include "support/interrupted_run.h"
#include "support/program_run.h"

#if defined(__SANITIZE_ADDRESS__)
static constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
static constexpr bool ADDRESS_SANITIZER = true;
#else
static constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
static constexpr bool ADDRESS_SANITIZER = false;
#endif

static constexpr rlim_t MIB = rlim_t{1} << 20;

// The limit the next run gets, set in the child before knight7 starts.
static int limited_resource = RLIMIT_AS;
static rlim_t limit_value = RLIM_INFINITY;
static uid_t unprivileged_uid = 0;
static gid_t unprivileged_gid = 0;

static void set_limit()
{
    const rlimit limit{limit_value, limit_value};
    if (setrlimit(limited_resource, &limit) != 0) _exit(125);
}

// RLIMIT_NPROC binds only a user without privileges: the child becomes one,
// in a folder it may write to.
static void become_unprivileged_with_limit()
{
    if (chmod(".", 0777) != 0) _exit(125);
    set_limit();
    if (setgroups(0, nullptr) != 0 || setgid(unprivileged_gid) != 0 || setuid(unprivileged_uid) != 0) _exit(125);
    // LeakSanitizer's check at exit needs a thread of its own.
    const char* options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
}

struct limited_case {
    const char* answers;  // start field and tours wanted
    int resource;
    rlim_t limit;
};

static std::string resource_name(int resource)
{
    return resource == RLIMIT_AS ? "RLIMIT_AS" : resource == RLIMIT_DATA ? "RLIMIT_DATA" : "RLIMIT_NPROC";
}

static program_run run_with(const std::string& answers, void (*prepare)(), std::string& file)
{
    const std::string folder = make_temp_folder();
    const program_run run = prepare ? run_knight7_prepared(folder, answers, prepare) : run_knight7(folder, answers);
    file = read_whole_file(folder + "/knight7" + answers.substr(0, 2) + "r.txt");
    return run;
}

// Every time, with the blanks that pad it, as "T": a run on few threads of
// a sanitizer build takes longer than the ten seconds mask_times knows.
static std::string mask_every_time(const std::string& text)
{
    const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        while (end < text.size() && text[end] == ' ') ++end;
        const std::size_t first_digit = end;
        while (digit(end)) ++end;
        const bool time = end > first_digit && end < text.size() && text[end] == '.' && digit(end + 1) &&
                          digit(end + 2) && digit(end + 3) && !digit(end + 4) && (i == 0 || !digit(i - 1));
        if (time) {
            out += 'T';
            i = end + 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The same console, results file and exit as the run without the limit.
static void expect_same_run(const limited_case& c, void (*prepare)())
{
    SCOPED_TRACE(std::string(c.answers) + " under " + resource_name(c.resource) + " " + std::to_string(c.limit));
    std::string free_file, limited_file;
    const program_run free_run = run_with(c.answers, nullptr, free_file);
    limited_resource = c.resource;
    limit_value = c.limit;
    const program_run limited = run_with(c.answers, prepare, limited_file);
    if (limited.status == 125) GTEST_SKIP() << "the child could not take the limit or the user";
    if (limited.status == 127) GTEST_SKIP() << "the unprivileged user cannot run the built program here";
    ASSERT_EQ(free_run.status, 0);
    EXPECT_EQ(limited.ending_signal, 0);
    EXPECT_EQ(limited.status, 0);
    EXPECT_EQ(limited.errors, "");
    EXPECT_EQ(mask_every_time(limited.console), mask_every_time(free_run.console));
    EXPECT_EQ(mask_every_time(limited_file), mask_every_time(free_file));
}

// e1's first tour lies behind counts of the exact counter, on all threads.
TEST(LimitedRun, EndsAsWithoutTheLimitUnderLowAddressSpaceAndData)
{
    if (ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
    const limited_case cases[] = {
        {"a1\n3\n", RLIMIT_AS, 512 * MIB},
        {"e1\n1\n", RLIMIT_AS, 1024 * MIB},
        {"e1\n1\n", RLIMIT_AS, 512 * MIB},
        {"e1\n1\n", RLIMIT_DATA, 256 * MIB},
    };
    for (const limited_case& c : cases) {
        expect_same_run(c, set_limit);
        if (IsSkipped()) return;
    }
}

// Two tasks: the program and one thread, so the search walks on its own
// thread; three and five: fewer workers than cores. Other processes of the
// same user leave even fewer; the run must end the same.
TEST(LimitedRun, EndsAsWithoutTheLimitWhenThreadsAreRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can become another user for RLIMIT_NPROC to bind";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    unprivileged_uid = nobody->pw_uid;
    unprivileged_gid = nobody->pw_gid;
    const limited_case cases[] = {
        {"a1\n3\n", RLIMIT_NPROC, 2},
        {"e1\n1\n", RLIMIT_NPROC, 2},
        {"e1\n1\n", RLIMIT_NPROC, 3},
        {"e1\n1\n", RLIMIT_NPROC, 5},
    };
    for (const limited_case& c : cases) {
        expect_same_run(c, become_unprivileged_with_limit);
        if (IsSkipped()) return;
    }
}

// The bytes of a form_bytes text ("12 KiB", "1.2 GiB", "40 bytes").
static double bytes_of(const std::string& text)
{
    const double value = std::atof(text.c_str());
    if (text.find(" GiB") != std::string::npos) return value * 1024 * MIB;
    if (text.find(" MiB") != std::string::npos) return value * MIB;
    if (text.find(" KiB") != std::string::npos) return value * 1024;
    return value;
}

// With too little memory for even the smallest part of a count, the run
// says so and ends with status 1; it never ends by a signal. The tours found
// before stay, but no totals follow: the step count is not known. The
// figures agree with themselves: more was needed than was available.
TEST(LimitedRun, SaysWhenACountFindsNoMemory)
{
    if (ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
    const struct {
        const char* answers;
        rlim_t limit;
    } cases[] = {{"e1\n1\n", 24 * MIB}, {"e1\n1\n", 48 * MIB}, {"f2\n1\n", 24 * MIB}, {"f2\n1\n", 40 * MIB}};
    int short_runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answers, 2) + " under RLIMIT_AS " + std::to_string(c.limit / MIB) + " MiB");
        limited_resource = RLIMIT_AS;
        limit_value = c.limit;
        std::string file;
        const program_run run = run_with(c.answers, set_limit, file);
        EXPECT_EQ(run.ending_signal, 0);
        if (run.status == 0) {
            EXPECT_EQ(run.errors, "");
            continue;  // the tour found within the limit
        }
        ++short_runs;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(file.rfind(expected_header(), 0), 0u);
        EXPECT_EQ(file.find("The total"), std::string::npos) << "no summary in the file";
        EXPECT_EQ(run.console.rfind(expected_dialogue(), 0), 0u);
        EXPECT_EQ(run.console.find(cp866(u8"Время работы  =")), std::string::npos) << "no totals on the console";
        EXPECT_EQ(run.console.find(cp866(u8"Сделано всего")), std::string::npos);
        const std::string start = "knight7: not enough memory for the count (", needed = " needed, ",
                          available = " available)\n";
        ASSERT_EQ(run.errors.rfind(start, 0), 0u) << run.errors;
        EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one line";
        // Refused within the room the readings showed: said as such.
        if (run.errors.find(" seemingly available)\n") != std::string::npos) continue;
        const std::size_t middle = run.errors.find(needed);
        ASSERT_NE(middle, std::string::npos) << run.errors;
        ASSERT_EQ(run.errors.size() - available.size(), run.errors.rfind(available)) << run.errors;
        const std::string needed_text = run.errors.substr(start.size(), middle - start.size());
        const std::string available_text =
            run.errors.substr(middle + needed.size(), run.errors.size() - available.size() - middle - needed.size());
        EXPECT_GT(bytes_of(needed_text), bytes_of(available_text)) << run.errors;
        EXPECT_LT(bytes_of(available_text), static_cast<double>(c.limit)) << run.errors;
    }
    EXPECT_GT(short_runs, 0) << "no limit was tight enough";
}

// Figures that round alike get a digit more; those that would still say
// no more was needed than was there name the system's refusal instead.
TEST(LimitedRun, ShortageFiguresNeverSayLessNeededThanAvailable)
{
    const struct {
        std::uint64_t needed, available;
        const char* text;
    } cases[] = {
        {12 * 1024, 4 * 1024, "12 KiB needed, 4 KiB available"},
        {std::uint64_t{3} << 30, 512 * MIB, "3.0 GiB needed, 512 MiB available"},
        {4 * 1024, 9 * MIB, "4 KiB refused by the system with 9 MiB seemingly available"},
        {31 * MIB + 200 * 1024, 31 * MIB, "31.2 MiB needed, 31.0 MiB available"},
        {(std::uint64_t{3} << 30) + 20 * MIB, std::uint64_t{3} << 30, "3.02 GiB needed, 3.00 GiB available"},
        {31 * MIB + 4096, 31 * MIB, "31 MiB refused by the system with 31 MiB seemingly available"},
        {0, std::uint64_t{1} << 30, "refused by the system with 1.0 GiB seemingly available"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortage_figures(c.needed, c.available), c.text) << c.needed;
}

// The same for --count: the figures counted before stay, none is written
// for a count cut short, and no time follows.
TEST(LimitedRun, CountSaysWhenItFindsNoMemory)
{
    if (ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
    limited_resource = RLIMIT_AS;
    limit_value = 32 * MIB;  // the tours of e3 take seconds in little more
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--count"}, {"--count", "e3"}}) {
        SCOPED_TRACE(args.back());
        const program_run run = run_knight7_with(make_temp_folder(), args, "", 120000, set_limit);
        EXPECT_EQ(run.ending_signal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors.rfind("knight7: not enough memory for the count (", 0), 0u) << run.errors;
        EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one line";
        if (args.size() == 2) {
            // Its tours when they fit, as they are.
            const std::string start = cp866(u8"Начальное поле e3\r\n");
            const std::string tours = cp866(u8"Решений с этого поля: 2133301392\r\n");
            EXPECT_TRUE(run.console == start || run.console == start + tours) << run.console;
        }
        const std::string cut_texts[] = {cp866(u8"Пробных ходов"), cp866(u8"Всего решений"), cp866(u8"Время работы")};
        for (const std::string& text : cut_texts)
            EXPECT_EQ(run.console.find(text), std::string::npos) << "a figure of a count cut short";
    }
}

TEST(LimitedRun, FormsByteCountsInAReadableUnit)
{
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {300 * MIB, "300 MiB"},
        {(std::uint64_t{1} << 30) - 1, "1024 MiB"},
        {std::uint64_t{1} << 30, "1.0 GiB"},
        {(std::uint64_t{6} << 30) / 5, "1.2 GiB"},
        {std::uint64_t{40} << 30, "40.0 GiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(form_bytes(c.bytes), c.text) << c.bytes;
}

// The allocation the next run of the failing build refuses, set in the
// child before it starts; 0 refuses none. The thread's own: the child of a
// fork is a copy of the thread that forked.
static thread_local long refused_allocation = 0;
static std::string allocation_count_path;

static void refuse_allocation()
{
    setenv("KNIGHT7_FAIL_NEW", std::to_string(refused_allocation).c_str(), 1);
    if (!allocation_count_path.empty()) setenv("KNIGHT7_COUNT_NEW", allocation_count_path.c_str(), 1);
}

static program_run run_refusing(long allocation, std::string& file)
{
    const std::string folder = make_temp_folder();
    refused_allocation = allocation;
    const program_run run =
        run_build_with(KNIGHT7_FAILING_NEW_EXE, folder, {"g1", "5", "--no-wait"}, 60000, refuse_allocation);
    file = read_whole_file(folder + "/knight7g1r.txt");
    return run;
}

// Each allocation of a small run refused in turn, from the first at start-up
// to the last of the totals: the run ends exactly as without the refusal, or
// with one line on standard error and status 1, the tours it announced
// whole in the file. Never by a signal (std::terminate's abort).
TEST(LimitedRun, EachRefusedAllocationEndsTheRunAsItShould)
{
    const std::string count_folder = make_temp_folder();
    allocation_count_path = count_folder + "/count";
    std::string free_file;
    const program_run free_run = run_refusing(0, free_file);
    allocation_count_path.clear();
    ASSERT_EQ(free_run.status, 0) << free_run.errors;
    const long allocations = std::atol(read_whole_file(count_folder + "/count").c_str());
    ASSERT_GT(allocations, 20);
    // Four runs side by side: each takes a fraction of a second.
    constexpr long SIDE_BY_SIDE = 4;
    const long last = allocations + 5;
    std::vector<program_run> runs(static_cast<std::size_t>(last + 1));
    std::vector<std::string> files(runs.size());
    std::vector<std::thread> runners;
    for (long k = 0; k < SIDE_BY_SIDE; ++k)
        runners.emplace_back([&, k] {
            for (long n = 1 + k; n <= last; n += SIDE_BY_SIDE) runs[n] = run_refusing(n, files[n]);
        });
    for (std::thread& runner : runners) runner.join();
    int exact = 0, ended = 0;
    for (long n = 1; n <= last; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " refused");
        const program_run& run = runs[n];
        const std::string& file = files[n];
        ASSERT_EQ(run.ending_signal, 0) << run.errors;
        if (run.status == 0) {
            ++exact;
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(mask_every_time(run.console), mask_every_time(free_run.console));
            EXPECT_EQ(mask_every_time(file), mask_every_time(free_file));
            continue;
        }
        ++ended;
        ASSERT_EQ(run.status, 1) << run.errors;
        EXPECT_EQ(run.errors.rfind("knight7: not enough memory", 0), 0u) << run.errors;
        EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one line: " << run.errors;
        EXPECT_EQ(run.console.find(cp866(u8"Сделано всего")), std::string::npos) << "no totals";
        if (file.empty()) continue;  // refused before the file was begun
        const interrupted_check check = check_interrupted_g1(file, run.console);
        EXPECT_EQ(check.wrong, "") << run.errors << file.substr(file.size() > 300 ? file.size() - 300 : 0);
        EXPECT_GE(check.blocks, check.announced);
    }
    EXPECT_GT(ended, 0) << "no refusal ended a run: the failing build refuses nothing";
    EXPECT_GT(exact, 0);
}
