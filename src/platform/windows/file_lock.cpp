#include "platform/file_lock.h"

#include <windows.h>

// A lock of Windows keeps every other handle from writing the bytes it
// covers, so it covers one byte far past any results file's end: the pieces
// of this run still write, and another run's lock of the same byte fails.
// The handle stays open as long as the lock is held.
static HANDLE lock_handle = INVALID_HANDLE_VALUE;

bool lock_for_the_run(const char* name)
{
    const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    OVERLAPPED far_byte{};
    far_byte.Offset = 0xFFFFFFFF;
    far_byte.OffsetHigh = 0x7FFFFFFF;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
        lock_handle = file;
        return true;
    }
    const bool held_elsewhere = GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(file);
    return !held_elsewhere;
}

void unlock_for_the_run()
{
    if (lock_handle == INVALID_HANDLE_VALUE) return;
    CloseHandle(lock_handle);
    lock_handle = INVALID_HANDLE_VALUE;
}
