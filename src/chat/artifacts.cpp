/*
 * Works out the dated folder for a chat's documents as a path, without touching the disk.
 * artifact_folder joins the root, the cleaned label and a date, or keeps the chat's present folder
 * when that already has this form.
 */
#include "chat/artifacts.h"

#include <algorithm>

#include "base/utf8.h"

namespace quorvel::chat {

namespace {

// Tests the form and plain ranges, not the calendar: 2023-02-31 passes.
bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9'))
      return false;
  }
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string_view trim(std::string_view text, std::string_view set) {
  const auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

}  // namespace

std::string safe_label(std::string_view label) {
  // Malformed bytes become U+FFFD first, so the characters copied below are well-formed.
  const std::string text = utf8::lossy(label);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = utf8::next(text, at);
    const bool bad = c < 0x20 || (c >= 0x7f && c <= 0x9f) ||
                     std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
    if (bad)
      out += '-';
    else
      out.append(text, start, at - start);
  }
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::string_view name = trim(out, kSpace);
  // Removing full stops can lay white space bare, hence the trim after it: "Notes ." becomes
  // "Notes " and then "Notes". A label of ".." ends up empty and so becomes "Untitled".
  name = trim(name, ".");
  name = trim(name, kSpace);
  return name.empty() ? std::string("Untitled") : std::string(name);
}

std::filesystem::path artifact_folder(const std::filesystem::path& root, std::string_view label,
                                      const std::optional<std::filesystem::path>& current,
                                      std::string_view today) {
  const std::filesystem::path workspace = root / safe_label(label);
  // The parent must equal the workspace folder exactly, so a changed label or root leads to a new
  // folder.
  if (current && current->has_parent_path() && current->parent_path() == workspace &&
      is_date(current->filename().native()))
    return *current;
  return workspace / std::string(today);
}

std::string local_date(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[16];
  // The ten characters of a four-digit year's date and the closing zero fit in 16.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return std::string(text, length);
}

}  // namespace quorvel::chat
