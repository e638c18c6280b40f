// Names of ports on the network: which names are meant as such, and which of those are well formed.
#include "network_address.h"

#include <gtest/gtest.h>

namespace {

// One row of the table. Its name becomes the test's suffix, and scheme, host and port are read
// only when wellFormed is true.
struct AddressCase {
    const char* name;
    const char* device;
    bool network;      // meant as a port on the network
    bool wellFormed;
    NetworkScheme scheme;
    const char* host;
    quint16 port;
};

class NetworkAddressTest : public ::testing::TestWithParam<AddressCase> {};

// The two questions are checked apart, because a name can be meant as a network port yet badly
// formed (no_port). ParseNetworkAddress must then return nothing.
TEST_P(NetworkAddressTest, ParsesOrRefuses)
{
    const AddressCase& c = GetParam();
    const QString device = QString::fromLatin1(c.device);
    EXPECT_EQ(IsNetworkDevice(device), c.network);
    const std::optional<NetworkAddress> address = ParseNetworkAddress(device);
    // ASSERT ends the test on a mismatch, so the field checks below never read an empty optional.
    ASSERT_EQ(address.has_value(), c.wellFormed);
    if (!address)
        return;
    EXPECT_EQ(address->scheme, c.scheme);
    EXPECT_EQ(address->host, QString::fromLatin1(c.host));
    EXPECT_EQ(address->port, c.port);
}

// Short names that keep each row of the table on one line.
constexpr auto kRfc = NetworkScheme::Rfc2217;
constexpr auto kRaw = NetworkScheme::Socket;

// Ports must lie from 1 to 65535: 0, 65536, a missing port and anything after the port are
// refused. Rows that are not well formed carry kRfc, an empty host and 0 only to fill the struct.
// Comma-separated names ending in tcp,HOST,PORT parse, with a telnet(rfc2217) layer giving kRfc
// and plain tcp giving kRaw. serialdev and stdio names count as network names but are refused. The
// last argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Names, NetworkAddressTest,
    ::testing::Values(
        AddressCase{"rfc2217_name", "rfc2217://bench-host:3001", true, true, kRfc, "bench-host", 3001},
        AddressCase{"socket_ipv4", "socket://192.168.1.20:4001", true, true, kRaw, "192.168.1.20", 4001},
        AddressCase{"ipv6_in_brackets", "rfc2217://[fe80::1]:2000", true, true, kRfc, "fe80::1", 2000},
        AddressCase{"scheme_in_capitals", "RFC2217://host:1", true, true, kRfc, "host", 1},
        AddressCase{"no_port", "rfc2217://host", true, false, kRfc, "", 0},
        AddressCase{"port_zero", "socket://host:0", true, false, kRaw, "", 0},
        AddressCase{"port_too_high", "socket://host:65536", true, false, kRaw, "", 0},
        AddressCase{"path_after_port", "rfc2217://host:3001/x", true, false, kRfc, "", 0},
        AddressCase{"local_device", "/dev/ttyUSB0", false, false, kRfc, "", 0},
        AddressCase{"other_scheme", "telnet://host:23", false, false, kRfc, "", 0},
        AddressCase{"gensio_tls", "telnet(rfc2217),ssl(CA=/etc/ca.pem),tcp,rack3,3001", true, true, kRfc, "rack3",
                    3001},
        AddressCase{"gensio_raw_tcp", "tcp,rack3,4001", true, true, kRaw, "rack3", 4001},
        AddressCase{"gensio_serial_device", "serialdev,/dev/ttyS0,9600n81", true, false, kRfc, "", 0},
        AddressCase{"gensio_program", "stdio,sh -c reboot", true, false, kRfc, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
