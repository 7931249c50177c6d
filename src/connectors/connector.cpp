/*
 * Validates a connector's name and address as the user entered them and converts connectors from
 * and to JSON. The checks run from the name to the address's form, scheme and sign-in details, and
 * the first failure gives the message.
 */
#include "connectors/connector.h"

#include <algorithm>

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>

#include "base/utf8.h"

namespace quorvel::connectors {

namespace {

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// An IPv6 host keeps its brackets in the parsed address, so they belong to the comparison.
bool this_computer(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

Result<Connector> Connector::create(std::string_view name, std::string_view url) {
  name = utf8::trim(name);
  url = utf8::trim(url);
  // The name becomes an argument of the agents' programs, where a leading hyphen would read as an
  // option.
  if (name.empty() || name.size() > 64 || name.front() == '-' ||
      !std::all_of(name.begin(), name.end(), name_character)) {
    return fail("Use a name of up to 64 letters, digits, hyphens or underscores.");
  }
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed)
    return fail("Enter the server’s full address, starting with https://.");
  // The parsed view points into the text of `url` and owns nothing.
  const boost::urls::url_view& address = *parsed;
  const std::string_view host = address.encoded_host();
  const bool secure = address.scheme_id() == boost::urls::scheme::https && !host.empty();
  const bool local = address.scheme_id() == boost::urls::scheme::http && this_computer(host);
  if (!secure && !local)
    return fail("Use an https:// address (http:// only for this computer).");
  // The password needs its own test, since ":secret@host" has an empty user.
  if (!address.encoded_user().empty() || address.has_password())
    return fail("Leave sign-in details out of the address; you’ll sign in in your browser.");
  return Connector{std::string(name), std::string(url)};
}

Result<> read(json::Value value, Connector& out) {
  // Clears `out` first, so nothing of its earlier value survives the read.
  out = Connector{};
  return json::ObjectReader("Connector")
      .required("name", out.name)
      .required("url", out.url)
      .positional()
      .read_from(value);
}

void write(json::Writer& out, const Connector& connector) {
  out.begin_object();
  out.member("name", connector.name);
  out.member("url", connector.url);
  out.end_object();
}

}  // namespace quorvel::connectors
