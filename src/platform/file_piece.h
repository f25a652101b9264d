// Writes one piece of a file: one open, one write, one close, so that each
// piece is on disk once written and the file is closed between pieces. The
// signals that end the program are held from the open's end to the close:
// an interrupted run leaves whole pieces only, and an open that has to wait
// can still be interrupted. A piece that reached the file only in part (a
// full disk) is cut off again.
#pragma once

#include <cstddef>
#include <string_view>

struct piece_failure {
    const char* what;  // nullptr when the piece was written
    int error;         // the errno value, 0 when `what` says it all
    // Of a piece that failed: how many of its first bytes had reached the
    // file before it was cut off again (0 where that is not known).
    std::size_t written;
};

// `fresh` empties the file first (creating it if need be); otherwise the
// piece goes to the end of the file, which must be there. A name that is not a regular file is refused.
piece_failure write_file_piece(const char* name, bool fresh, std::string_view bytes);
