// Telnet of a COM port client against what servers send: the openings of ser2net and of
// pyserial's server, options nobody asked for, COM port answers well and badly formed.

#include "telnet_client.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// What one Receive call produced: data with the Telnet commands taken out, the COM port answers
// passed to the callback, and what the client queued in reply.
struct Fed {
    QByteArray data;
    std::vector<ComPortAnswer> answers;
    QByteArray replies;
};

// Outgoing is cleared first so the replies hold only what this feed caused, and every byte must be
// taken; the 1 MiB default keeps room from limiting a feed.
Fed Feed(TelnetClient& client, const QByteArray& bytes, qsizetype dataMax = 1 << 20)
{
    Fed fed;
    client.Outgoing().clear();
    const qsizetype taken = client.Receive(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(),
                                           fed.data, dataMax, [&](const ComPortAnswer& a) { fed.answers.push_back(a); });
    EXPECT_EQ(taken, bytes.size());
    fed.replies = client.Outgoing();
    return fed;
}

TEST(TelnetClient, OffersBinaryBothWaysAndComPortControl)
{
    TelnetClient client(true);
    client.Start();
    // With COM port control asked for, Start offers binary both ways and then COM port control,
    // and stays Pending until the server answers.
    EXPECT_EQ(client.Outgoing().toHex(), QByteArray("fffb00fffd00fffb2c"));
    EXPECT_EQ(client.ComPortState(), TelnetClient::ComPort::Pending);
    TelnetClient plain(false);
    plain.Start();
    EXPECT_EQ(plain.Outgoing().toHex(), QByteArray("fffb00fffd00"));
    EXPECT_EQ(plain.ComPortState(), TelnetClient::ComPort::NotAsked);
}

// Each opening arrives in the packets given, in order; the client answers only what changes an
// option's state (RFC 1143), and decides on COM port control by the answer to its own WILL.
TEST(TelnetClient, OpeningsOfServers)
{
    struct Row {
        const char* name;
        std::vector<const char*> packets;
        const char* replies;  // everything the client answers, hex
        TelnetClient::ComPort state;
    };
    // In the pyserial row, the server's own WILL COM-PORT is refused with DONT, and only the later
    // DO, which answers the client's WILL, makes it Agreed; a bare WILL therefore leaves Pending.
    const Row rows[] = {
        {"ser2net: DO", {"fffd2c"}, "", TelnetClient::ComPort::Agreed},
        {"pyserial: its own WILL first, DO later", {"fffb01fffb03fffd00fffb2c", "fffd2c"}, "fffe01fffd03fffe2c",
         TelnetClient::ComPort::Agreed},
        {"DO, then its own WILL", {"fffd2c", "fffb2c"}, "fffe2c", TelnetClient::ComPort::Agreed},
        {"WILL in place of DO", {"fffb2c"}, "fffe2c", TelnetClient::ComPort::Pending},
        {"declines", {"fffe2c"}, "", TelnetClient::ComPort::Declined},
        {"DO ECHO is refused, never WILL then WONT", {"fffd01", "fffd01"}, "fffc01fffc01",
         TelnetClient::ComPort::Pending},
        {"binary agreed both ways: no answers", {"fffd00fffb00"}, "", TelnetClient::ComPort::Pending},
        {"a repeated DO is not answered", {"fffd2c", "fffd2c"}, "", TelnetClient::ComPort::Agreed},
        {"unknown options", {"fffbc8fffdc9"}, "fffec8fffcc9", TelnetClient::ComPort::Pending},
        {"withdrawn after agreement", {"fffd2c", "fffe2c"}, "fffc2c", TelnetClient::ComPort::Declined},
        {"split inside a command", {"ff", "fd", "2c"}, "", TelnetClient::ComPort::Agreed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TelnetClient client(true);
        client.Start();
        QByteArray replies;
        for (const char* packet : row.packets)
            replies += Feed(client, Hex(packet)).replies;
        EXPECT_EQ(replies.toHex(), QByteArray(row.replies));
        EXPECT_EQ(client.ComPortState(), row.state);
        EXPECT_TRUE(client.Violation().isEmpty());
    }
}

TEST(TelnetClient, DataBetweenCommandsAndTheRoomLeft)
{
    TelnetClient client(true);
    client.Start();
    const Fed fed = Feed(client, Hex("41ffff42fff1fffd2c43"));  // A, IAC IAC, B, NOP, DO COM-PORT, C
    // IAC IAC gives one 0xff data byte, while NOP and the DO are removed; the DO still sets the
    // state.
    EXPECT_EQ(fed.data.toHex(), QByteArray("41ff4243"));
    EXPECT_EQ(client.ComPortState(), TelnetClient::ComPort::Agreed);

    // With room for two bytes, the third stays with the caller, and IAC IAC is taken whole.
    TelnetClient full(false);
    QByteArray data;
    const QByteArray bytes = Hex("41ffff42");
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.constData());
    // With room for one byte, A fills it, and the first IAC is still taken and held as state
    // because it yields no byte yet.
    qsizetype taken = full.Receive(raw, bytes.size(), data, 1, [](const ComPortAnswer&) {});
    EXPECT_EQ(taken, 2);  // A and the first IAC
    EXPECT_EQ(data.toHex(), QByteArray("41"));
    data.clear();
    taken += full.Receive(raw + taken, bytes.size() - taken, data, 2, [](const ComPortAnswer&) {});
    EXPECT_EQ(taken, bytes.size());
    // The leading 0xff of the second call completes the escaped pair held from the first call, so
    // the data is ff then 42.
    EXPECT_EQ(data.toHex(), QByteArray("ff42"));
}

TEST(TelnetClient, ComPortAnswers)
{
    struct Row {
        const char* name;
        const char* bytes;
        int answers;           // well-formed answers handed on
        const char* value;     // of the first, hex
        const char* violation; // start of it; empty for none
    };
    // A good answer's value has its doubled IAC undone; a wrong value length, an empty one or an
    // overlong COM port one is dropped as a violation, while the 100000-byte sub-negotiation of
    // another option is skipped quietly.
    const Row rows[] = {
        {"baud", "fffa2c650001c200fff0", 1, "0001c200", ""},
        {"modem state", "fffa2c6bb0fff0", 1, "b0", ""},
        {"IAC doubled in the value", "fffa2c6bfffffff0", 1, "ff", ""},
        {"signature is no answer", "fffa2c00736572326e6574fff0", 0, "", ""},
        {"a client's command is ignored", "fffa2c0501fff0", 0, "", ""},
        {"baud of two bytes", "fffa2c65c200fff0", 0, "", "the server's SET-BAUDRATE answer has 2 value bytes instead of 4"},
        {"control without value", "fffa2c69fff0", 0, "", "the server's SET-CONTROL answer has 0"},
        {"empty", "fffa2cfff0", 0, "", "the server sent an empty COM port"},
        {"too long", nullptr, 0, "", "the server sent a COM port sub-negotiation longer than"},
        {"another option's, long", nullptr, 0, "", ""},
        {"flow suspend", "fffa2c6cfff0", 1, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray bytes;
        if (row.bytes) {
            bytes = Hex(row.bytes);
        } else if (QByteArray(row.name) == "too long") {
            bytes = Hex("fffa2c6b") + QByteArray(200, 'x') + Hex("fff0");
        } else {
            bytes = Hex("fffa18") + QByteArray(100000, 'x') + Hex("fff0");
        }
        TelnetClient client(true);
        client.Start();
        // COM port control is agreed first, so that the sub-negotiations that follow are read as
        // answers.
        Feed(client, Hex("fffd2c"));
        // The trailing "z" shows that parsing resumes after SE, even after a violation or a long
        // skip.
        const Fed fed = Feed(client, bytes + "z");
        ASSERT_EQ(static_cast<int>(fed.answers.size()), row.answers);
        if (row.answers > 0)
            EXPECT_EQ(fed.answers.front().value.toHex(), QByteArray(row.value));
        if (*row.violation == '\0') {
            EXPECT_TRUE(client.Violation().isEmpty()) << client.Violation().toStdString();
        } else {
            EXPECT_TRUE(client.Violation().startsWith(QLatin1String(row.violation))) << client.Violation().toStdString();
        }
        EXPECT_EQ(fed.data, QByteArray("z"));  // nothing of the sub-negotiation leaks into the data
    }
}

TEST(TelnetClient, OutgoingDataAndRequestsEscapeIac)
{
    TelnetClient client(true);
    client.SendData("\x01\xff\x02", 3);
    EXPECT_EQ(client.Outgoing().toHex(), QByteArray("01ffff02"));
    client.Outgoing().clear();
    // The request is framed as a sub-negotiation with the command code first; the 0xff in the
    // value is doubled, as it is in plain data.
    client.SendComPort(ComPortCommand::SetBaudRate, Hex("000000ff"));
    EXPECT_EQ(client.Outgoing().toHex(), QByteArray("fffa2c01000000fffffff0"));
}

}  // namespace
