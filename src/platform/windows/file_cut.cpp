/*
 * Resizes the file through its descriptor, so bytes still in stdio's buffer are untouched.
 */
#include "platform/file_cut.h"

#include <io.h>

void cut_file(std::FILE* file, long size) { _chsize(_fileno(file), size); }
