#pragma once
// A folder for the files a fuzz target writes on every run: in memory (/dev/shm) where the
// machine has it, since the settings store flushes every file it replaces to the disk.

#include <QDir>
#include <QString>
#include <QTemporaryDir>

inline QString ScratchFolder()
{
    static const QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                       ? QStringLiteral("/dev/shm/fuzz-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/fuzz-XXXXXX"));
    return dir.path();
}
