#include "platform/thread_end.h"

#include <windows.h>

// Fiber-local storage calls its callback as the thread ends; the callbacks
// of the slots taken, one a slot, call the give of each.
static constexpr int MOST_SLOTS = 4;
static void (*gives[MOST_SLOTS])(void*) = {};
static DWORD indexes[MOST_SLOTS];
static int slots_taken = 0;

template <int SLOT>
static void WINAPI give_of(void* block)
{
    if (block) gives[SLOT](block);
}

static PFLS_CALLBACK_FUNCTION const CALLBACKS[MOST_SLOTS] = {give_of<0>, give_of<1>, give_of<2>, give_of<3>};

int thread_end_slot(void (*give)(void*))
{
    if (slots_taken == MOST_SLOTS) return -1;
    const int slot = slots_taken;
    const DWORD index = FlsAlloc(CALLBACKS[slot]);
    if (index == FLS_OUT_OF_INDEXES) return -1;
    gives[slot] = give;
    indexes[slot] = index;
    ++slots_taken;
    return slot;
}

bool keep_until_thread_end(int slot, void* block)
{
    return slot >= 0 && slot < slots_taken && FlsSetValue(indexes[slot], block);
}
