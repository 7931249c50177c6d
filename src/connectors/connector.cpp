#include "connectors/connector.h"

namespace quorvel::connectors {

Result<> read(json::Value value, Connector& out) {
  out = Connector{};
  return json::ObjectReader("Connector")
      .required("name", out.name)
      .required("url", out.url)
      .read_from(value);
}

void write(json::Writer& out, const Connector& connector) {
  out.begin_object();
  out.member("name", connector.name);
  out.member("url", connector.url);
  out.end_object();
}

}  // namespace quorvel::connectors
