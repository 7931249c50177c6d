/*
 * Turns the text of Linux's proc files into figures and does the arithmetic on them. The functions
 * get text or values already read and keep no state, so the same input gives the same result. The
 * parsers go line by line through `each_line`, mostly splitting with `fields` and `number`, and
 * pass over a line that does not fit instead of failing. `usage` compares two readings whatever
 * platform took them.
 */
#include "health/machine.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace quorvel::health {

namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Calls `line` for each line of `text`.
template <typename Line>
void each_line(std::string_view text, Line line) {
  // A final newline adds no empty line at the end, and a last line without one is still delivered.
  while (!text.empty()) {
    const auto end = text.find('\n');
    line(text.substr(0, end));
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
}

// Runs of blanks count as one separator, so no field is empty. The views point into the caller's
// text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
      break;
    line.remove_prefix(start);
    const auto end = line.find_first_of(" \t");
    out.push_back(line.substr(0, end));
    if (end == std::string_view::npos)
      break;
    line.remove_prefix(end);
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the whole text to be consumed rejects "12kB"; empty text and values beyond 64 bits
  // fail through `error`.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// mountinfo writes space, tab, newline and backslash in paths as three octal digits.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    text.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits
      // after it is copied as it is.
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Compared with the whole type name. tmpfs and overlay are not in the list, so such mounts are
// kept.
constexpr std::array<std::string_view, 24> kPseudo{
    "proc",       "sysfs",      "devtmpfs", "devpts",    "cgroup",          "cgroup2",
    "securityfs", "pstore",     "efivarfs", "bpf",       "debugfs",         "tracefs",
    "configfs",   "fusectl",    "mqueue",   "hugetlbfs", "autofs",          "binfmt_misc",
    "nsfs",       "rpc_pipefs", "ramfs",    "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};

}  // namespace

std::optional<CpuTimes> parse_stat(std::string_view text) {
  std::optional<CpuTimes> found;
  each_line(text, [&](std::string_view line) {
    // The blank after "cpu" tells the aggregate line from "cpu0" and the like.
    if (found || !line.starts_with("cpu "))
      return;
    const auto parts = fields(line);
    CpuTimes times;
    // user nice system idle iowait irq softirq steal; guest time is already inside user.
    for (std::size_t i = 1; i < parts.size() && i <= 8; ++i) {
      const auto value = number(parts[i]);
      if (!value)
        return;
      times.total += *value;
      // Waiting for input or output counts as idle too: "cpu 100 0 50 800 50 0 0 0" gives total
      // 1000 and idle 850.
      if (i == 4 || i == 5)
        times.idle += *value;
    }
    found = times;
  });
  return found;
}

// From total 1000, idle 850 to total 1200, idle 900, 150 of 200 ticks were busy, which is 75.
float usage(const CpuTimes& before, const CpuTimes& after) {
  // The counters are unsigned, so subtracting a larger earlier reading would wrap to a huge
  // number.
  if (after.total <= before.total)
    return 0;
  const double total = static_cast<double>(after.total - before.total);
  const double idle =
      after.idle >= before.idle ? static_cast<double>(after.idle - before.idle) : 0.0;
  return static_cast<float>(std::clamp((total - idle) / total, 0.0, 1.0) * 100.0);
}

std::vector<std::string> parse_cpuinfo(std::string_view text) {
  std::vector<std::string> out;
  each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      return;
    const std::string_view key = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    // A "processor" line opens a new entry, and the first model name after it fills that entry. A
    // name before any such line is ignored.
    if (key == "processor")
      out.emplace_back();
    else if (key == "model name" && !out.empty() && out.back().empty())
      out.back() = std::string(value);
  });
  return out;
}

std::optional<Memory> parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available, free;
  each_line(text, [&](std::string_view line) {
    const auto parts = fields(line);
    if (parts.size() < 2)
      return;
    const auto value = number(parts[1]);
    if (!value)
      return;
    // The kernel's "kB" means 1024 bytes: "2048 kB" becomes 2097152.
    const std::uint64_t bytes = *value * (parts.size() > 2 && parts[2] == "kB" ? 1024 : 1);
    if (parts[0] == "MemTotal:")
      total = bytes;
    else if (parts[0] == "MemAvailable:")
      available = bytes;
    else if (parts[0] == "MemFree:")
      free = bytes;
  });
  if (!total)
    return std::nullopt;
  // Kernels before 3.14 have no MemAvailable; free memory is the nearest figure there.
  const std::uint64_t left = std::min(*total, available.value_or(free.value_or(0)));
  // `left` is capped at the total, so this cannot wrap. With neither figure present it is 0 and
  // all memory counts as used.
  return Memory{*total, *total - left};
}

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> out;
  each_line(text, [&](std::string_view line) {
    const auto parts = fields(line);
    // The number of optional fields before the "-" varies, so type and source are found from the
    // dash. In "29 1 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw" field 4 is /home, dash[1] is
    // ext4 and dash[2] is /dev/sda2.
    const auto dash = std::find(parts.begin(), parts.end(), std::string_view("-"));
    if (parts.size() < 5 || dash == parts.end() || parts.end() - dash < 3)
      return;
    Mount mount{unescape(dash[2]), unescape(parts[4]), std::string(dash[1])};
    if (std::find(kPseudo.begin(), kPseudo.end(), mount.type) != kPseudo.end())
      return;
    out.push_back(std::move(mount));
  });
  return out;
}

const Disk* home_disk(std::span<const Disk> disks, const std::filesystem::path& home) {
  const Disk* best = nullptr;
  std::size_t best_length = 0;
  for (const Disk& disk : disks) {
    // Comparing components keeps "/home" from matching "/home2/ann", which a plain text prefix
    // would do.
    auto mount = disk.mount_point.begin();
    auto at = home.begin();
    while (mount != disk.mount_point.end() && at != home.end() && *mount == *at) {
      ++mount;
      ++at;
    }
    // A trailing separator leaves an empty last component.
    while (mount != disk.mount_point.end() && mount->empty())
      ++mount;
    if (mount != disk.mount_point.end())
      continue;
    const std::size_t length = disk.mount_point.native().size();
    // For /home/ann, "/home" beats "/". Equality lets the later entry win, as a later mount on the
    // same point covers the earlier. The result points into `disks` and lives no longer than that
    // storage.
    if (!best || length >= best_length) {
      best = &disk;
      best_length = length;
    }
  }
  return best;
}

}  // namespace quorvel::health
