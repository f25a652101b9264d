#include "platform/signal_hold.h"

#include <windows.h>

#include "platform/windows/console_events.h"

// The console runs the handler on a thread of its own, so the hold is a lock
// that the handler takes before it ends the process; uncontended it costs no
// system call.
static CRITICAL_SECTION piece_lock;
static const char* volatile note_text = nullptr;
static volatile DWORD note_size = 0;

void note_for_console_events(const char* text, std::size_t size)
{
    note_text = nullptr;
    note_size = static_cast<DWORD>(size);
    note_text = text;
}

// Ends the process as Ctrl+C's default handler would, with its exit code,
// once no piece is in flight. The lock is never given back: no piece starts
// after this one. No clean-up runs, so no lock that the main thread may hold
// inside the runtime can block the end; every console line is flushed when
// written and the file is closed between pieces, so nothing is lost.
static BOOL WINAPI on_console_event(DWORD)
{
    EnterCriticalSection(&piece_lock);
    if (const char* text = note_text) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, note_size, &written, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

void watch_console_events()
{
    InitializeCriticalSection(&piece_lock);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_ending_signals() { EnterCriticalSection(&piece_lock); }

void release_ending_signals() { LeaveCriticalSection(&piece_lock); }

// The console's control events come on a thread of their own anyway.
void keep_ending_signals_away() {}
