#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The figures of this computer that the machine-health page shows: processor load, memory in
// use and the disks with their space.
namespace quorvel::health {

// Processor time since boot, summed over all processors, in the system's ticks.
struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
};

struct Memory {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
};

struct Disk {
  std::string name;
  std::filesystem::path mount_point;
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

// A mounted file system as /proc/self/mountinfo lists it.
struct Mount {
  std::string source;
  std::filesystem::path mount_point;
  std::string type;
};

// The aggregate "cpu" line of /proc/stat; none when there is none.
std::optional<CpuTimes> parse_stat(std::string_view text);
// The busy share of the time between two readings, in percent; 0 when no time passed.
float usage(const CpuTimes& before, const CpuTimes& after);
// One brand text per logical processor of /proc/cpuinfo (empty where the block names none).
std::vector<std::string> parse_cpuinfo(std::string_view text);
// MemTotal and MemTotal − MemAvailable of /proc/meminfo, in bytes; none without MemTotal.
std::optional<Memory> parse_meminfo(std::string_view text);
// The mounts of /proc/self/mountinfo in its order, pseudo file systems (proc, sysfs, cgroup, ...)
// left out.
std::vector<Mount> parse_mountinfo(std::string_view text);

// The disk holding `home`: the one whose mount point is a prefix of it by whole path components,
// the longest such mount point winning and, of equally long ones, the later in the list. None
// when no mount point matches.
const Disk* home_disk(std::span<const Disk> disks, const std::filesystem::path& home);

// This computer's figures, read through the platform's own interface. Any one thread at a time;
// each call reads the system and blocks briefly.
class Machine {
 public:
  // Reads the processors, a first processor-time reading, the memory and the disks. `root` is
  // where the Linux figures are read ("/proc"); a test points it at a folder of its own.
  static Result<Machine> open(std::filesystem::path root = "/proc");

  Machine(Machine&&) noexcept;
  Machine& operator=(Machine&&) noexcept;
  ~Machine();

  // A new processor-time reading; the usage is that since the previous one.
  void refresh_cpu();
  void refresh_memory();
  // Disks no longer mounted are dropped, new ones added.
  void refresh_disks();

  // One brand text per logical processor.
  const std::vector<std::string>& processors() const { return processors_; }
  float cpu_usage() const { return cpu_usage_; }
  const Memory& memory() const { return memory_; }
  const std::vector<Disk>& disks() const { return disks_; }

 private:
  struct Platform;
  explicit Machine(std::unique_ptr<Platform> platform);

  std::unique_ptr<Platform> platform_;
  std::vector<std::string> processors_;
  float cpu_usage_ = 0;
  Memory memory_;
  std::vector<Disk> disks_;
};

}  // namespace quorvel::health
