#include "platform/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

void prepare_process()
{
    for (int fd = 0; fd <= 2; ++fd) fill_if_closed(fd);
    signal(SIGXFSZ, SIG_IGN);
    ending_signal_set();  // notes which signals were ignored before any handler goes in
}
