#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// flock, not fcntl: an fcntl lock would go with the close of any other
// descriptor of the file, and every results piece opens and closes its own.
// The descriptor stays open as long as the lock is held.
static int lock_fd = -1;

bool lock_for_the_run(const char* name)
{
    // Read-only and non-blocking: enough to lock, and a FIFO does not wait.
    const int fd = open(name, O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return true;
    // Only a regular file is locked: a device or FIFO in its place is refused
    // when written, and another run on the same device is no rival for it.
    struct stat seen;
    if (fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode)) {
        close(fd);
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lock_fd = fd;
        return true;
    }
    const bool held_elsewhere = errno == EWOULDBLOCK;
    close(fd);
    return !held_elsewhere;
}

void unlock_for_the_run()
{
    if (lock_fd < 0) return;
    close(lock_fd);
    lock_fd = -1;
}
