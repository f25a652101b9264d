// Blocks that a thread keeps until it ends, given back then without the C++
// run time's thread-exit list, whose entry glibc cannot make without memory
// and then ends the whole process.
#pragma once

// A slot in which each thread may note one block of its own, handed to
// `give` when that thread ends; -1 when the system has no slot left. Taken
// once, for the run.
int thread_end_slot(void (*give)(void*));

// Notes the calling thread's block in `slot`; false when the system has no
// room for it, and the caller gives the block back itself.
bool keep_until_thread_end(int slot, void* block);
