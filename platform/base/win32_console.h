// Console keyboard input of the C run-time.
#pragma once

// Reads one key from the console without echo and without waiting for a line
// end; Ctrl-C arrives as the byte 3. -1 at the end of input.
int _getch();
