// What the process sets up for itself before anything else runs.
#pragma once

// A write past a file-size limit fails like one to a full disk instead of
// ending the process (SIGXFSZ is ignored).
void prepare_process();
