#pragma once
// The low-latency mode of a serial driver (the low-latency bit of Linux's serial flags). USB
// adapters otherwise hold received bytes for up to 16 ms before passing them on, and every record
// of the upload waits for a one-character answer. A device without serial flags (a
// pseudo-terminal) refuses both calls, which is harmless.

// Sets the bit on the open tty fd; previousFlags gets the flags as they were. False when the
// driver has no such mode or refuses it.
bool SetLowLatency(int fd, int& previousFlags);

// Puts the bit back as previousFlags had it; nothing when the driver refuses.
void RestoreLowLatency(int fd, int previousFlags);
