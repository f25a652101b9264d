// What the process sets up for itself before anything else runs.
#pragma once

// A write past a file-size limit fails like one to a full disk instead of
// ending the process (SIGXFSZ is ignored). A standard stream that was closed
// gets a placeholder that refuses writes, so that no file the program opens
// takes its place and its writes still fail.
void prepare_process();
