#include "platform/key_wait.h"

#include <conio.h>

// _getch reads the console's own key events; a cursor or function key comes
// as two codes, the second of which is read too so that nothing is left.
void wait_for_key()
{
    const int key = _getch();
    if (key == 0 || key == 0xE0) _getch();
}
