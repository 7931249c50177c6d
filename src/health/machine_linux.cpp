/*
 * Fills a `Machine` on Linux by reading whole text files below `root` and handing them to the
 * parsers. `open` fails when one of its files cannot be read or lacks its main figure, whereas a
 * refresh that fails keeps the figures it had. The last processor reading stays in `Platform`,
 * because load is a difference between two readings.
 */
#include <sys/statvfs.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "health/machine.h"

namespace quorvel::health {

namespace {

Result<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return fail(Error(fmt::format("{}: {}", file.string(), std::strerror(errno))));
  std::ostringstream text;
  // Copies until the end of the stream, since files in /proc report a size of 0.
  text << in.rdbuf();
  return text.str();
}

}  // namespace

struct Machine::Platform {
  std::filesystem::path root;
  CpuTimes last;
};

Machine::Machine(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}
// Defaulted here, where `Platform` is complete, because `unique_ptr` needs the full type to delete
// it.
Machine::Machine(Machine&&) noexcept = default;
Machine& Machine::operator=(Machine&&) noexcept = default;
Machine::~Machine() = default;

Result<Machine> Machine::open(std::filesystem::path root) {
  auto platform = std::make_unique<Platform>();
  platform->root = std::move(root);
  auto stat = read_text(platform->root / "stat");
  if (!stat)
    return fail(stat.error());
  const auto times = parse_stat(*stat);
  if (!times)
    return fail(Error("/proc/stat has no processor line"));
  // Only the starting point: the usage stays 0 until the first `refresh_cpu`.
  platform->last = *times;
  auto cpuinfo = read_text(platform->root / "cpuinfo");
  if (!cpuinfo)
    return fail(cpuinfo.error());
  auto meminfo = read_text(platform->root / "meminfo");
  if (!meminfo)
    return fail(meminfo.error());
  const auto memory = parse_meminfo(*meminfo);
  if (!memory)
    return fail(Error("/proc/meminfo has no MemTotal"));
  auto mountinfo = read_text(platform->root / "self" / "mountinfo");
  if (!mountinfo)
    return fail(mountinfo.error());

  Machine machine(std::move(platform));
  machine.processors_ = parse_cpuinfo(*cpuinfo);
  machine.memory_ = *memory;
  // Needs `platform_` in place for the root, and reads the mount list anew.
  machine.refresh_disks();
  return machine;
}

void Machine::refresh_cpu() {
  const auto text = read_text(platform_->root / "stat");
  const auto times = text ? parse_stat(*text) : std::nullopt;
  // The old reading stays, so the next good one covers the longer span.
  if (!times)
    return;
  cpu_usage_ = usage(platform_->last, *times);
  platform_->last = *times;
}

void Machine::refresh_memory() {
  const auto text = read_text(platform_->root / "meminfo");
  if (const auto memory = text ? parse_meminfo(*text) : std::nullopt)
    memory_ = *memory;
}

void Machine::refresh_disks() {
  const auto text = read_text(platform_->root / "self" / "mountinfo");
  if (!text)
    return;
  std::vector<Disk> disks;
  for (Mount& mount : parse_mountinfo(*text)) {
    struct statvfs space {};
    // Asks the running system about each listed path, even when `root` is a test folder. Mounts
    // that cannot be queried or have no blocks are dropped.
    if (::statvfs(mount.mount_point.c_str(), &space) != 0 || space.f_blocks == 0)
      continue;
    // Block counts are in units of f_frsize; f_bsize stands in when that is 0.
    const std::uint64_t unit = space.f_frsize ? space.f_frsize : space.f_bsize;
    disks.push_back({std::move(mount.source), std::move(mount.mount_point),
                     static_cast<std::uint64_t>(space.f_blocks) * unit,
                     static_cast<std::uint64_t>(space.f_bavail) * unit});
  }
  // Replaces the list in one step, so pointers into the old `disks()` end here.
  disks_ = std::move(disks);
}

}  // namespace quorvel::health
