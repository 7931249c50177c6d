#include "agent_records/code_index.h"

namespace quorvel::agent {

Result<> read(json::Value value, CodeIndex& out) {
  out = CodeIndex{};
  return json::ObjectReader("CodeIndex")
      .required("program", out.program)
      .required("root", out.root)
      .optional("configured", out.configured)
      .read_from(value);
}

void write(json::Writer& out, const CodeIndex& index) {
  out.begin_object();
  out.member("program", index.program);
  out.member("root", index.root);
  out.member("configured", index.configured);
  out.end_object();
}

}  // namespace quorvel::agent
