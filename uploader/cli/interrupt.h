#pragma once
// Ctrl-C (SIGINT) and SIGTERM for the command line: the first one sets a flag that the upload's
// host looks at between records and at every tick of its waits, so that the upload stops cleanly
// and closes the port; a second one ends the program at once.

void CatchInterrupts();
bool InterruptRequested();
