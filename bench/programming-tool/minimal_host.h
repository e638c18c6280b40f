/* A minimal blocking host in plain C and POSIX, as a yardstick for Bramlet's turnaround: it sends
 * a binary image as the same type 3 records Bramlet makes of it and waits for each answer with a
 * blocking read. No event loop, no time-out, nothing else. */
#ifndef MINIMAL_HOST_H
#define MINIMAL_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens `device` raw at `baud` (115200, 57600, 38400, 19200 or 9600), sends the file `image` in
 * records of 64 data bytes from address `start`, each answered by one byte. Returns the number
 * of records answered with "*", or -1 when the device or the file cannot be used or an answer is
 * not "*". */
long MinimalHostProgram(const char* device, unsigned baud, const char* image, unsigned long start);

#ifdef __cplusplus
}
#endif

#endif
