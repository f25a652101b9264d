#include "platform/key_wait.h"

#include <conio.h>

// The console echoes keys only while a line is read, so keys typed during
// the search never show up there; nothing to set.
void quiet_terminal() {}

void follow_terminal() {}

// _getch reads the console's own key events; a cursor or function key comes
// as two codes, the second of which is read too so that nothing is left.
void wait_for_key()
{
    const int key = _getch();
    if (key == 0 || key == 0xE0) _getch();
}

// Nothing was set (quiet_terminal).
void give_terminal_back() {}
