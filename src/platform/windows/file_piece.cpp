#include "platform/file_piece.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/signal_hold.h"

// The C library does not always turn a full disk into errno (it may leave
// the errno of an earlier call there): the system's own error names it.
static int write_error_now()
{
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return ENOSPC;
    return errno ? errno : EIO;
}

// Binary mode: the CR LF line ends are already in the text.
static piece_failure write_open_piece(std::FILE* file, std::string_view bytes)
{
    std::setvbuf(file, nullptr, _IOFBF, bytes.size() + 1);
    std::fseek(file, 0, SEEK_END);
    const long size_before = std::ftell(file);
    errno = 0;
    SetLastError(ERROR_SUCCESS);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
    const int write_error = written ? 0 : write_error_now();
    if (!written) _chsize(_fileno(file), size_before);
    const bool closed = std::fclose(file) == 0;
    if (!written) return {"cannot write", write_error, 0};
    if (!closed) return {"cannot write", errno ? errno : EIO, 0};
    return {nullptr, 0, 0};
}

// The hold takes in the open too: "wb" empties the file, and a Ctrl+C between
// that and the write would leave it without its header. A later piece opens
// the file without creating it: one that vanished is not begun afresh
// without its header.
piece_failure write_file_piece(const char* name, bool fresh, std::string_view bytes)
{
    hold_ending_signals();
    errno = 0;
    std::FILE* file = std::fopen(name, fresh ? "wb" : "r+b");
    const piece_failure failure =
        file ? write_open_piece(file, bytes) : piece_failure{"cannot open", errno ? errno : EIO, 0};
    release_ending_signals();
    return failure;
}
