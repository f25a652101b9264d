// Times one results piece (a tour's block of 652 bytes appended to a file in
// the working directory) written three ways, side by side in one run, each in
// a child process of its own with its peak memory: the program's way (open,
// fstat, hold, write, close, release), the same without the signal hold, and
// the stdio way of fopen/fwrite/fclose.
//   results_piece_bench [pieces]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "platform/file_piece.h"

static const char* FILE_NAME = "results_piece_bench.txt";
static const std::string PIECE(652, 'x');

// The first piece creates the file, as the header does in a run.
static int program_pieces = 0;
static void program_way() { write_file_piece(FILE_NAME, program_pieces++ == 0, PIECE); }

static void without_hold()
{
    const int fd = open(FILE_NAME, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    (void)!write(fd, PIECE.data(), PIECE.size());
    close(fd);
}

static void stdio_way()
{
    std::FILE* file = std::fopen(FILE_NAME, "ab");
    std::fwrite(PIECE.data(), 1, PIECE.size(), file);
    std::fclose(file);
}

struct measured {
    double us_per_piece;
    long peak_kib;
};

// Microseconds a piece, and the child's peak memory in KiB.
static void measure(const char* name, void (*piece)(), int pieces)
{
    const measured m = in_child_process<measured>([&] {
        unlink(FILE_NAME);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < pieces; ++i) piece();
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
        unlink(FILE_NAME);
        return measured{spent.count() / pieces, 0};
    });
    std::printf("%-28s %8.2f us a piece   peak %ld KiB\n", name, m.us_per_piece, m.peak_kib);
    std::fflush(stdout);
}

int main(int argc, char** argv)
{
    const int pieces = argc > 1 ? std::atoi(argv[1]) : 100000;
    for (int round = 1; round <= 2; ++round) {
        std::printf("round %d, %d pieces\n", round, pieces);
        measure("program (hold, fstat)", program_way, pieces);
        measure("open/write/close, no hold", without_hold, pieces);
        measure("fopen/fwrite/fclose", stdio_way, pieces);
    }
}
