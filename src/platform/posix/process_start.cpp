#include "platform/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#include <pthread.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/posix/memory_readings.h"
#include "platform/posix/signal_list.h"

// Read-only /dev/null: reading gives end of input, writing fails with EBADF
// as on the closed stream.
static void fill_if_closed(int fd)
{
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    const int placeholder = open("/dev/null", O_RDONLY);
    if (placeholder >= 0 && placeholder != fd) {
        dup2(placeholder, fd);
        close(placeholder);
    }
}

// glibc gives threads malloc arenas of their own, up to eight per core, and
// each reserves 64 MiB of address space. Eight keep the counter's threads as
// fast as glibc's own bound does; under an address-space limit the arenas
// take at most a quarter of the room, which costs some speed but leaves the
// rest to the tables and the thread stacks.
static int malloc_arenas_for(std::uint64_t address_room)
{
    constexpr std::uint64_t ARENA_BYTES = std::uint64_t{64} << 20;
    constexpr int MOST_ARENAS = 8;
    if (address_room == NO_BOUND) return MOST_ARENAS;
    return static_cast<int>(std::clamp<std::uint64_t>(address_room / 4 / ARENA_BYTES, 1, MOST_ARENAS));
}

static void bound_malloc_arenas()
{
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    const memory_readings readings = read_memory_readings();
    mallopt(M_ARENA_MAX, malloc_arenas_for(room_left(readings.address_limit, readings.address_used)));
#endif
}

// A thread's stack takes 8 MiB of address space by default (RLIMIT_STACK),
// and the search's threads, ten and more of them, use some 60 KiB each.
static void make_thread_stacks_small()
{
#ifdef __GLIBC__
    constexpr std::size_t STACK_BYTES = std::size_t{1} << 20;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return;
    if (pthread_attr_setstacksize(&attributes, STACK_BYTES) == 0) pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
#endif
}

void prepare_process()
{
    bound_malloc_arenas();
    make_thread_stacks_small();
    for (int fd = 0; fd <= 2; ++fd) fill_if_closed(fd);
    signal(SIGXFSZ, SIG_IGN);
    ending_signal_set();  // notes which signals were ignored before any handler goes in
}
