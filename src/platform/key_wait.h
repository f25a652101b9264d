// Waits for one key press on the controlling terminal, not on standard input:
// what is left of the last answer line does not end the wait, a key typed
// during the search does. Without a controlling terminal there is no key to
// wait for, and it returns at once.
#pragma once

void wait_for_key();
