// IP addresses and networks as depot settings and the server's depot records
// write them, and the test whether an address lies in a network.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/value.h"

namespace vdc::connector::network {

struct IpAddress {
  int version = 4;                        // 4 or 6
  std::array<std::uint8_t, 16> bytes{};  // network byte order; IPv4 uses the first four

  unsigned bits() const { return version == 4 ? 32 : 128; }
  bool bit(unsigned index) const { return (bytes[index / 8] >> (7 - index % 8)) & 1; }
};

struct IpNetwork {
  IpAddress address;
  unsigned prefixLength = 0;
};

/// An IPv4 address in dotted decimal (no leading zeros) or an IPv6 address in
/// one of its text forms. Anything else, null and surrounding blanks
/// included, is a ValueFailure.
IpAddress parseAddress(const Value& text);

/// "address/prefix-length", for IPv4 also "address/netmask" or
/// "address/hostmask"; an address alone is the network of that one address.
/// Host bits set beyond the prefix, or any other text, is a ValueFailure.
IpNetwork parseNetwork(const Value& text);

/// Same IP version and the same leading prefix bits. Addresses of the other
/// IP version are simply outside.
bool contains(const IpNetwork& network, const IpAddress& address);

/// A decimal prefix length from 0 to `maxBits`, written without sign, blanks
/// or leading zeros; nothing for any other text.
std::optional<unsigned> prefixFromLength(std::string_view text, unsigned maxBits);

/// The prefix length an IPv4 netmask (255.255.0.0) or host mask (0.0.255.255)
/// stands for; nothing when the bits are not one run of ones and one of zeros.
/// 0.0.0.0 reads as the netmask of /0.
std::optional<unsigned> prefixFromMask(const IpAddress& mask);

/// Whether every bit after the first `prefixLength` bits is zero.
bool hostBitsClear(const IpAddress& address, unsigned prefixLength);

}  // namespace vdc::connector::network
