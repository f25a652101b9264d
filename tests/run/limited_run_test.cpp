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
#include <vector>

#include "console/cp866.h"
#include "run/memory_shortage.h"
#include "support/expected_run.h"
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

// With too little memory for even the smallest part of a count, the run
// says so and ends with status 1; it never ends by a signal. The tours found
// before stay, but no totals follow: the step count is not known.
TEST(LimitedRun, SaysWhenACountFindsNoMemory)
{
    if (ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
    limited_resource = RLIMIT_AS;
    limit_value = 48 * MIB;
    std::string file;
    const program_run run = run_with("e1\n1\n", set_limit, file);
    EXPECT_EQ(run.ending_signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors.rfind("knight7: not enough memory for the count (", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(" needed, "), std::string::npos);
    EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one line";
    EXPECT_EQ(file.rfind(expected_header(), 0), 0u);
    EXPECT_EQ(file.find("The total"), std::string::npos) << "no summary in the file";
    EXPECT_EQ(run.console.rfind(expected_dialogue(), 0), 0u);
    EXPECT_EQ(run.console.find(cp866(u8"Время работы  =")), std::string::npos) << "no totals on the console";
    EXPECT_EQ(run.console.find(cp866(u8"Сделано всего")), std::string::npos);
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
