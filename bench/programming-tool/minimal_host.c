/* A minimal blocking host: write a record, read its one-byte answer, next record. */
#include "minimal_host.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

/* Writes an image file to a serial device as type-3 records, one at a time. Each piece of up to 64
   bytes goes out whole through WriteAll, then the code blocks on a one-byte answer before the next
   piece. It returns the count of acknowledged records, or -1 on a missing file, an unopenable
   port, an unlisted speed, a failed write or read, or a wrong answer. */
enum {
    kPiece = 64,            /* data bytes per record */
    kType3Overhead = 5,     /* four address bytes and the checksum */
    kAcknowledge = '*',
};

/* Any rate not listed gives B0, and MinimalHostProgram then refuses the port. */
static speed_t Speed(unsigned baud)
{
    switch (baud) {
    case 115200: return B115200;
    case 57600: return B57600;
    case 38400: return B38400;
    case 19200: return B19200;
    case 9600: return B9600;
    default: return B0;
    }
}

/* Loops because write may take fewer bytes than asked. */
static int WriteAll(int fd, const unsigned char* bytes, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        if (w <= 0)
            return -1;
        bytes += w;
        n -= (size_t)w;
    }
    return 0;
}

long MinimalHostProgram(const char* device, unsigned baud, const char* image, unsigned long start)
{
    FILE* file = fopen(image, "rb");
    if (!file)
        return -1;
    const int fd = open(device, O_RDWR | O_NOCTTY);
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0 || Speed(baud) == B0) {
        if (fd >= 0)
            close(fd);
        fclose(file);
        return -1;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, Speed(baud));
    cfsetospeed(&t, Speed(baud));
    /* Makes each read block until the answer byte arrives, with no timeout. */
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    /* Discards bytes already received so they are not read as the first record's answer. */
    tcflush(fd, TCIFLUSH);

    long answered = 0;
    unsigned long address = start;
    unsigned char data[kPiece];
    unsigned char packet[2 + 1 + 4 + kPiece + 1];
    size_t n;
    while ((n = fread(data, 1, kPiece, file)) > 0) {
        size_t at = 0;
        packet[at++] = 'S';
        packet[at++] = '3';
        /* For a full piece: 64 + 5 = 69. */
        packet[at++] = (unsigned char)(n + kType3Overhead);
        packet[at++] = (unsigned char)(address >> 24);
        packet[at++] = (unsigned char)(address >> 16);
        packet[at++] = (unsigned char)(address >> 8);
        packet[at++] = (unsigned char)address;
        for (size_t i = 0; i < n; ++i)
            packet[at++] = data[i];
        unsigned sum = 0;
        for (size_t i = 2; i < at; ++i)
            sum += packet[i];
        /* The ones' complement of the low byte of the sum of the count, address and data bytes. */
        packet[at++] = (unsigned char)(0xFF - (sum & 0xFF));

        unsigned char answer = 0;
        if (WriteAll(fd, packet, at) != 0 || read(fd, &answer, 1) != 1 || answer != kAcknowledge) {
            answered = -1;
            break;
        }
        ++answered;
        address += kPiece;
    }
    close(fd);
    fclose(file);
    return answered;
}
