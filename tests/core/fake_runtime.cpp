// A stand-in runtime client for the framed connection's tests. It answers hello from
// FAKE_HELLO (a JSON result), terminal.run with the address "t1" and terminal.attach from
// FAKE_ATTACH, answers terminal.kill, and writes every frame it receives to FAKE_LOG as
// "channel kind size first-bytes-in-hex". FAKE_STDERR, when set, is printed on standard error
// and the fake exits before answering anything.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/frame.h"

namespace {

void write_all(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(1, bytes.data() + at, bytes.size() - at);
    if (n <= 0)
      std::exit(0);
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main() {
  using nlohmann::ordered_json;
  if (const char* err = std::getenv("FAKE_STDERR")) {
    std::fprintf(stderr, "%s\n", err);
    return 3;
  }
  std::string line;
  char c;
  while (::read(0, &c, 1) == 1 && c != '\n')
    line += c;
  // A runtime that is slow to start answers nothing for half a minute.
  if (std::getenv("FAKE_SLOW_HELLO"))
    ::sleep(30);
  const char* hello = std::getenv("FAKE_HELLO");
  write_all(std::string(R"({"jsonrpc":"2.0","id":1,"result":)") +
            (hello ? hello : R"({"generation":1,"framed":true})") + "}\n");
  FILE* log = std::fopen(std::getenv("FAKE_LOG"), "a");
  quorvel::core::FrameReader reader;
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0)
      break;
    reader.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    while (true) {
      auto frame = reader.next();
      if (!frame || !*frame)
        break;
      const auto& f = **frame;
      std::string head;
      for (std::size_t i = 0; i < f.payload.size() && i < 8; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(f.payload[i]));
        head += hex;
      }
      std::fprintf(log, "%u %u %zu %s\n", f.channel, f.kind, f.payload.size(), head.c_str());
      std::fflush(log);
      if (f.channel != 0)
        continue;
      const auto request = ordered_json::parse(f.payload);
      const std::string method = request["method"];
      ordered_json result;
      if (method == "terminal.run") {
        result = {{"address", "t1"}};
      } else if (method == "terminal.attach") {
        const char* attach = std::getenv("FAKE_ATTACH");
        result = ordered_json::parse(attach ? attach : R"({"channel":7,"automatic_input":true})");
      } else {
        result = ordered_json::object();
      }
      ordered_json reply = {{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}};
      write_all(quorvel::core::encode_frame(0, 0, reply.dump()));
      if (method == "terminal.attach")
        write_all(quorvel::core::encode_frame(7, 0, "ready"));
    }
  }
  return 0;
}
