/*
 * Slots are pthread keys whose destructor, `give`, runs at thread exit.
 */
#include "platform/thread_end.h"

#include <pthread.h>

int thread_end_slot(void (*give)(void*))
{
    pthread_key_t key;
    if (pthread_key_create(&key, give) != 0) return -1;
    return static_cast<int>(key);
}

bool keep_until_thread_end(int slot, void* block)
{
    // A later null block cancels the earlier one without calling `give`.
    return slot >= 0 && pthread_setspecific(static_cast<pthread_key_t>(slot), block) == 0;
}
