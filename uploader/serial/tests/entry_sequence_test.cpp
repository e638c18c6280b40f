// The entry sequence's setting as Quorra's ports.ini keeps it beside the map.
#include "entry_sequence.h"
#include "port_map.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

BootEntry Lines(EntryLine reset, EntryLine bootPin)
{
    BootEntry s;
    s.reset = reset;
    s.bootPin = bootPin;
    return s;
}

constexpr EntryLine kNotDtr{ControlLine::Dtr, true};
constexpr EntryLine kRts{ControlLine::Rts, false};

// Stored per port number beside the map, which stays as it is; none removes the port's entry.
TEST(EntryStoreTest, KeptPerPortBesideTheMap)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    ASSERT_TRUE(WritePortMap(PortMapPath(), {{3, QStringLiteral("/dev/ttyUSB0")}}));

    BootEntry sequence = Lines(kNotDtr, kRts);
    sequence.resetMs = 250;
    sequence.settleMs = 5;
    ASSERT_TRUE(WritePortEntry(3, sequence));
    EXPECT_EQ(ReadPortEntry(3), sequence);
    EXPECT_EQ(ReadPortEntry(4), BootEntry{});
    EXPECT_EQ(ReadPortMap(PortMapPath()), (PortMap{{3, QStringLiteral("/dev/ttyUSB0")}}));

    ASSERT_TRUE(WritePortEntry(3, BootEntry{}));
    EXPECT_EQ(ReadPortEntry(3), BootEntry{});
    EXPECT_EQ(ReadPortMap(PortMapPath()), (PortMap{{3, QStringLiteral("/dev/ttyUSB0")}}));
    qputenv("XDG_CONFIG_HOME", previous);
}

}  // namespace
