#include "platform/file_piece.h"

#include <io.h>

#include <cerrno>
#include <cstdio>

#include "platform/signal_hold.h"

// Binary mode: the CR LF line ends are already in the text.
static piece_failure write_open_piece(std::FILE* file, std::string_view bytes)
{
    std::setvbuf(file, nullptr, _IOFBF, bytes.size() + 1);
    std::fseek(file, 0, SEEK_END);
    const long size_before = std::ftell(file);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
    const int write_error = errno;
    if (!written) _chsize(_fileno(file), size_before);
    const bool closed = std::fclose(file) == 0;
    if (!written) return {"cannot write", write_error ? write_error : EIO, 0};
    if (!closed) return {"cannot write", errno ? errno : EIO, 0};
    return {nullptr, 0, 0};
}

// The hold takes in the open too: "wb" empties the file, and a Ctrl+C between
// that and the write would leave it without its header.
piece_failure write_file_piece(const char* name, bool fresh, std::string_view bytes)
{
    hold_ending_signals();
    errno = 0;
    std::FILE* file = std::fopen(name, fresh ? "wb" : "ab");
    const piece_failure failure =
        file ? write_open_piece(file, bytes) : piece_failure{"cannot open", errno ? errno : EIO, 0};
    release_ending_signals();
    return failure;
}
