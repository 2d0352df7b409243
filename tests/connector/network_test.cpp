// Addresses and networks of the depot assignment.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "directoryconnector/connector/network.h"

namespace vdc::connector::network {
namespace {

// The network as "v<version> <address bits as hex>/<prefix>", or "invalid".
std::string describe(const Value& text) {
  // Only a ValueFailure becomes "invalid"; an exception of another kind escapes and fails the
  // test.
  try {
    const IpNetwork n = parseNetwork(text);
    std::string hex;
    static const char* const digits = "0123456789abcdef";
    // Walks only the bytes the version uses, bits() / 8, which is 4 for IPv4 and 16 for IPv6. The
    // high four bits of a byte come first, so 10 becomes "0a" and leading zeros stay visible.
    for (unsigned i = 0; i < n.address.bits() / 8; ++i)
      hex += {digits[n.address.bytes[i] >> 4], digits[n.address.bytes[i] & 15]};
    return "v" + std::to_string(n.address.version) + " " + hex + "/" + std::to_string(n.prefixLength);
  } catch (const ValueFailure&) {
    return "invalid";
  }
}

TEST(Network, TextForms) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {"10.1.0.0/16", "v4 0a010000/16"},
      {"10.1.0.0/255.255.0.0", "v4 0a010000/16"},  // netmask
      {"10.1.0.0/0.0.255.255", "v4 0a010000/16"},  // host mask
      {"0.0.0.0/0.0.0.0", "v4 00000000/0"},        // read as the netmask of /0
      {"10.1.2.3/255.255.255.255", "v4 0a010203/32"},
      {"0.0.0.0/0", "v4 00000000/0"},
      {"10.1.2.3", "v4 0a010203/32"},  // one address
      {"10.1.2.3/32", "v4 0a010203/32"},
      {"10.1.0.1/16", "invalid"},  // host bits set
      {"10.1.0.0/33", "invalid"},
      {"10.1.0.0/016", "invalid"},
      {"10.1.0.0/+16", "invalid"},
      {"10.1.0.0/", "invalid"},
      {"10.1.0.0/16/16", "invalid"},
      {"10.1.0.0/255.0.255.0", "invalid"},  // neither mask
      {"10.1.0.0/255.255.0.00", "invalid"},
      {"010.1.0.0/16", "invalid"},  // leading zero
      {"10.1.0/24", "invalid"},
      {"10.1.0.256", "invalid"},
      {" 10.1.0.0/16", "invalid"},
      {"10.1.0.0/16 ", "invalid"},
      {"10.1.0.0 /16", "invalid"},
      {std::string("10.1.0.0\0/8", 11), "invalid"},
      {"", "invalid"},
      {Value(), "invalid"},
      {Value(16), "invalid"},
      {Value::list({"10.1.0.0/16"}), "invalid"},
      {"2001:db8::/32", "v6 20010db8000000000000000000000000/32"},
      {"2001:DB8:0:0:0:0:0:0/128", "v6 20010db8000000000000000000000000/128"},
      {"::ffff:10.1.2.3", "v6 00000000000000000000ffff0a010203/128"},  // IPv4 tail
      {"::/0", "v6 00000000000000000000000000000000/0"},
      {"2001:db8::1/64", "invalid"},
      {"2001:db8::/129", "invalid"},
      {"2001:db8::/ffff:ffff::", "invalid"},  // masks are for IPv4 only
      {"2001:db8:::/32", "invalid"},
      {"fe80::1%eth0", "invalid"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe(text), expected) << text.quotedText();
}

TEST(Network, Membership) {
  struct Case {
    const char* network;
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"10.2.0.0/16", "10.2.3.4", true},
      {"10.1.0.0/16", "10.2.3.4", false},
      {"10.1.0.0/255.255.0.0", "10.1.255.255", true},
      {"0.0.0.0/0", "192.168.7.1", true},
      {"10.2.3.4", "10.2.3.4", true},
      {"10.2.3.4", "10.2.3.5", false},
      {"10.2.3.0/31", "10.2.3.1", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"0.0.0.0/0", "::1", false},  // other IP version: outside, no failure
      {"::/0", "10.2.3.4", false},
      {"::ffff:0.0.0.0/96", "10.2.3.4", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(contains(parseNetwork(c.network), parseAddress(c.address)), c.inside) << c.network << " " << c.address;
}

TEST(Network, InvalidAddresses) {
  // A single address takes no prefix, not even /32, and a host name or a number is refused as
  // well.
  for (const Value& text : {Value(), Value(""), Value(" 10.2.3.4"), Value("10.2.3.4 "), Value("10.02.3.4"),
                            Value("10.2.3"), Value("10.2.3.4/32"), Value("host.example.org"), Value("1:2:3"),
                            Value(167904004)})
    EXPECT_THROW(parseAddress(text), ValueFailure) << text.quotedText();
  // The dotted tail is only a way of writing the last 32 bits; the address stays version 6.
  EXPECT_EQ(parseAddress("::ffff:10.2.3.4").version, 6);
}

TEST(Network, MaskAndPrefixRules) {
  const std::vector<std::pair<const char*, std::optional<unsigned>>> masks = {
      {"255.255.255.0", 24}, {"0.0.0.255", 24}, {"255.255.255.255", 32}, {"128.0.0.0", 1},
      {"127.255.255.255", 1}, {"0.0.0.0", 0},   {"255.0.0.255", std::nullopt}, {"0.255.0.0", std::nullopt}};
  for (const auto& [mask, prefix] : masks) EXPECT_EQ(prefixFromMask(parseAddress(mask)), prefix) << mask;
  // Sixteen leading ones would be a proper netmask in IPv4, but for an IPv6 address no prefix
  // comes back.
  EXPECT_EQ(prefixFromMask(parseAddress("ffff::")), std::nullopt);

  // Plain decimal digits without sign, space or leading zero, though "0" itself is accepted. The
  // second argument is the largest length allowed, itself included.
  const std::vector<std::pair<const char*, std::optional<unsigned>>> lengths = {
      {"0", 0u}, {"32", 32u}, {"33", std::nullopt}, {"08", std::nullopt}, {"", std::nullopt},
      {"-1", std::nullopt}, {"1 ", std::nullopt}, {"1000", std::nullopt}};
  for (const auto& [text, prefix] : lengths) EXPECT_EQ(prefixFromLength(text, 32), prefix) << text;
  EXPECT_EQ(prefixFromLength("128", 128), 128u);
  EXPECT_EQ(prefixFromLength("129", 128), std::nullopt);
}

}  // namespace
}  // namespace vdc::connector::network
