// The bootstrap entry's place in Bramlet's ports.ini.

#include "entry_file.h"
#include "settings_store.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(EntryFile, KeptPerPortBesideTheMap)
{
    QTemporaryDir dir;
    // The config home points at the temporary directory before the store is chosen, so ports.ini
    // is written under dir/Bramlet, as the last check confirms.
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    SettingsStore::UseStoreOf(QStringLiteral("Bramlet"));
    BootEntry entry = *ParseEntryLines(QStringLiteral("!dtr,rts"));
    entry.resetMs = 250;
    entry.settleMs = 20;
    entry.boardPresent = BoardPresentLine{ModemInput::Dsr, true};
    EXPECT_TRUE(EntryFile::Write(3, entry));
    EXPECT_EQ(EntryFile::Read(3), entry);
    // A port that was never written reads back as an inactive entry.
    EXPECT_FALSE(EntryFile::Read(1).Active());
    EXPECT_EQ(DescribeEntry(entry), QStringLiteral("reset on !DTR, bootstrap pin on RTS, 250 ms pulse, 20 ms settle"));
    // Writing a default entry clears port 3, the board-present line included.
    EXPECT_TRUE(EntryFile::Write(3, BootEntry{}));
    EXPECT_FALSE(EntryFile::Read(3).Active());
    EXPECT_FALSE(EntryFile::Read(3).boardPresent);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Bramlet/ports.ini"))));
    // The store and environment are reset so that later tests do not share this directory.
    SettingsStore::UseStoreOf(QString());
    qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
