/*
 * Sets the file's length through its descriptor; a failure is ignored.
 */
#include "platform/file_cut.h"

#include <unistd.h>

void cut_file(std::FILE* file, long size) { (void)!ftruncate(fileno(file), size); }
