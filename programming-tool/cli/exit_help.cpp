// What --help says of the exit statuses.

#include "exit_help.h"

QString ExitStatusHelp()
{
    // The numbers in this text are the values of ExitStatus and of the codes that StatusOf in
    // board_farm.cpp reads back; they are written out here by hand, so a change to the enum needs
    // the same change in this text.
    return QStringLiteral(
        "Exit status:\n"
        "  0    done: the target is erased and programmed\n"
        "  1    usage: an option, its value, FILE or the --profile name cannot be used\n"
        "  2    input file: FILE, the pre-loader or a chip loader cannot be read or used (a\n"
        "       record's checksum or type, a pre-loader that is not 32 bytes, an empty file,\n"
        "       not a regular file), or the --trace file or --log cannot be written; all are\n"
        "       read before the port opens, so nothing is sent\n"
        "  3    serial port: the port does not open, or it closed during the run\n"
        "  4    the target does not answer\n"
        "  5    the target reported an error (a reply code such as \"Checksum Error : (3F ?)\")\n"
        "  130  interrupted by Ctrl-C, SIGTERM or SIGHUP: stopped between two packets, port\n"
        "       closed\n"
        "With --repeat: 0 when every board was programmed, else the status of the last board\n"
        "that failed; Ctrl-C while waiting for the next board ends the run this way.\n"
        "With several ports: 0 when every board was done, else the highest status of the boards.\n");
}
