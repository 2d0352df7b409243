/*
 * Turns the text of addresses and networks into bit patterns and compares them bit by bit from the
 * most significant end. Parsing is strict: text that does not read exactly raises a ValueFailure
 * quoting it, so a parsed network has a prefix within its address length and no bits set beyond
 * it. The membership test relies on that and looks at the prefix bits alone.
 */
#include "directoryconnector/connector/network.h"

#include <arpa/inet.h>

#include <string>

#include "common/failures.h"

namespace vdc::connector::network {

namespace {

// inet_pton reads a C string, so a text with a NUL inside must not reach it.
std::optional<IpAddress> addressFromText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The view may be a slice of a longer text, such as the part before a slash, and has no
  // terminating NUL of its own, hence the copy.
  const std::string ctext(text);
  IpAddress address;
  if (inet_pton(AF_INET, ctext.c_str(), address.bytes.data()) == 1) return address;
  address.version = 6;
  if (inet_pton(AF_INET6, ctext.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

[[noreturn]] void invalid(const Value& text, const char* what) {
  throw ValueFailure(text.quotedText() + " does not appear to be an IPv4 or IPv6 " + what);
}

// The length of the run of `value` bits at the start, when every later bit is the other value.
std::optional<unsigned> leadingRun(const IpAddress& address, bool value) {
  unsigned run = 0;
  while (run < address.bits() && address.bit(run) == value) ++run;
  for (unsigned i = run; i < address.bits(); ++i)
    if (address.bit(i) == value) return std::nullopt;
  return run;
}

}  // namespace

IpAddress parseAddress(const Value& text) {
  if (!text.isString()) invalid(text, "address");
  const auto address = addressFromText(text.asString());
  if (!address) invalid(text, "address");
  return *address;
}

IpNetwork parseNetwork(const Value& text) {
  if (!text.isString()) invalid(text, "network");
  const std::string_view whole = text.asString();
  const auto slash = whole.find('/');
  const auto address = addressFromText(whole.substr(0, slash));
  if (!address) invalid(text, "network");

  // Without a slash the full length stays: 32 or 128 bits, a network of one address.
  IpNetwork network{*address, address->bits()};
  if (slash != std::string_view::npos) {
    const std::string_view mask = whole.substr(slash + 1);
    std::optional<unsigned> prefix = prefixFromLength(mask, address->bits());
    if (!prefix && address->version == 4) {
      const auto maskAddress = addressFromText(mask);
      if (maskAddress && maskAddress->version == 4) prefix = prefixFromMask(*maskAddress);
    }
    if (!prefix) throw ValueFailure(text.quotedText() + " has an invalid prefix length or mask");
    network.prefixLength = *prefix;
  }
  if (!hostBitsClear(network.address, network.prefixLength))
    throw ValueFailure(text.quotedText() + " has host bits set");
  return network;
}

bool contains(const IpNetwork& network, const IpAddress& address) {
  // IPv4 fills just four of the bytes, so comparing bits across versions would be meaningless. A
  // prefix of 0 holds every address of its own version.
  if (network.address.version != address.version) return false;
  for (unsigned i = 0; i < network.prefixLength; ++i)
    if (network.address.bit(i) != address.bit(i)) return false;
  return true;
}

std::optional<unsigned> prefixFromLength(std::string_view text, unsigned maxBits) {
  // At most three digits also keeps the sum below from overflowing.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > maxBits) return std::nullopt;
  return value;
}

std::optional<unsigned> prefixFromMask(const IpAddress& mask) {
  if (mask.version != 4) return std::nullopt;
  if (const auto ones = leadingRun(mask, true)) return ones;
  return leadingRun(mask, false);
}

bool hostBitsClear(const IpAddress& address, unsigned prefixLength) {
  for (unsigned i = prefixLength; i < address.bits(); ++i)
    if (address.bit(i)) return false;
  return true;
}

}  // namespace vdc::connector::network
