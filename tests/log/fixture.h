#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_records/item.h"
#include "json/document.h"
#include "log/log.h"

namespace quorvel::log::testing {

using json::Dynamic;

// One log line as the agents write it: compact JSON and a line feed.
inline std::string line_of(const Dynamic& record) {
  return record.dump() + "\n";
}
inline std::string line(std::string_view json_text) {
  return line_of(Dynamic::parse(json_text));
}

inline void append(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline Log reader(const std::filesystem::path& path) {
  agent::SavedSession session;
  session.log = path;
  return Log(session);
}

// The fields of an item that the readers set, for comparing transcripts as tables.
struct Shown {
  std::string id;
  std::string kind;
  std::string text;
  std::string status;
  std::string description = {};
  std::optional<std::int64_t> completed_at = std::nullopt;
  bool operator==(const Shown&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Shown& item) {
  out << "{" << item.id << ", " << item.kind << ", \"" << item.text << "\", " << item.status
      << ", \"" << item.description << "\"";
  if (item.completed_at)
    out << ", done " << *item.completed_at;
  return out << "}";
}

inline std::vector<Shown> shown(const std::vector<agent::Item>& items) {
  std::vector<Shown> out;
  for (const auto& item : items)
    out.push_back(
        {item.id, item.kind, item.text, item.status, item.description, item.completed_at});
  return out;
}

// Applies records one by one, each as if it stood at the given line offset.
inline void apply(Log& log, agent::Provider provider, std::string_view json_text,
                  std::uint64_t at = 0) {
  auto document = json::Document::parse(std::string(json_text));
  ASSERT_TRUE(document) << document.error().text();
  log.record(provider, document->root(), at);
}

}  // namespace quorvel::log::testing
