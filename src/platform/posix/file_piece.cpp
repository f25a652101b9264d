#include "platform/file_piece.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signal_hold.h"

static const piece_failure NOT_REGULAR = {"is not a regular file", 0, 0};

static bool write_all(int fd, std::string_view bytes, std::size_t& written)
{
    written = 0;
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
        written += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Under the hold: the emptying, the write (cut back when it fails) and the close.
static piece_failure write_held(int fd, bool fresh, off_t size_before, std::string_view bytes)
{
    if (fresh && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        return {"cannot write", error, 0};
    }
    std::size_t written = 0;
    if (!write_all(fd, bytes, written)) {
        const int error = errno;
        (void)!ftruncate(fd, fresh ? 0 : size_before);
        close(fd);
        return {"cannot write", error, written};
    }
    if (close(fd) != 0) return {"cannot write", errno, 0};
    return {nullptr, 0, 0};
}

piece_failure write_file_piece(const char* name, bool fresh, std::string_view bytes)
{
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
    // waiting for one. O_APPEND: every piece goes to the end, also when
    // another run writes the same file. Only the first piece creates the
    // file: one that vanished is not begun afresh without its header.
    const int create = fresh ? O_CREAT : 0;
    const int fd = open(name, O_WRONLY | create | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return errno == ENXIO ? NOT_REGULAR : piece_failure{"cannot open", errno, 0};
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return NOT_REGULAR;
    }
    hold_ending_signals();
    const piece_failure failure = write_held(fd, fresh, status.st_size, bytes);
    release_ending_signals();
    return failure;
}
