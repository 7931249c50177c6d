/*
 * Fills a `Machine` on macOS from kernel calls instead of text files. The helpers each take one
 * fresh reading, and `open` and the refresh methods store it. `open` passes on a failed processor
 * or memory reading, while a later refresh keeps the former figures. `Platform` carries the
 * previous tick counts, from which `refresh_cpu` works out the load.
 */
#include <mach/mach.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/sysctl.h>
#include <sys/types.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "health/machine.h"

namespace quorvel::health {

namespace {

Result<CpuTimes> cpu_times() {
  host_cpu_load_info_data_t load{};
  // Tells the call how much room `load` has, and is overwritten with what was filled in.
  mach_msg_type_number_t count = HOST_CPU_LOAD_INFO_COUNT;
  if (host_statistics(mach_host_self(), HOST_CPU_LOAD_INFO, reinterpret_cast<host_info_t>(&load),
                      &count) != KERN_SUCCESS)
    return fail(Error("host_statistics failed"));
  CpuTimes times;
  // The total includes the idle ticks, as `usage` expects.
  for (int state = 0; state < CPU_STATE_MAX; ++state)
    times.total += load.cpu_ticks[state];
  times.idle = load.cpu_ticks[CPU_STATE_IDLE];
  return times;
}

// Takes the installed size from sysctl and the pages in use from the virtual memory statistics.
Result<Memory> memory() {
  std::uint64_t total = 0;
  std::size_t size = sizeof(total);
  if (::sysctlbyname("hw.memsize", &total, &size, nullptr, 0) != 0)
    return fail(Error(std::strerror(errno)));
  vm_statistics64_data_t vm{};
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  if (host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm),
                        &count) != KERN_SUCCESS)
    return fail(Error("host_statistics64 failed"));
  // The statistics count pages, whose size differs between Macs, so it is asked for. With
  // 16384-byte pages, 100 internal, 10 purgeable, 30 wired and 20 compressor pages make 140 pages,
  // or 2293760 bytes.
  vm_size_t page = 0;
  host_page_size(mach_host_self(), &page);
  // What Activity Monitor calls memory used: app memory, wired and compressed.
  const std::uint64_t used = (static_cast<std::uint64_t>(vm.internal_page_count) -
                              vm.purgeable_count + vm.wire_count + vm.compressor_page_count) *
                             page;
  // The figures come from separate calls, so the cap keeps used memory within the total.
  return Memory{total, std::min(used, total)};
}

// The system gives one brand text for the machine, so it is repeated for every logical processor.
// If the count cannot be read it stays 0 and the list is empty.
std::vector<std::string> processors() {
  int count = 0;
  std::size_t size = sizeof(count);
  ::sysctlbyname("hw.logicalcpu", &count, &size, nullptr, 0);
  char brand[256] = {};
  // One byte less than the buffer, so the zero at its end survives.
  size = sizeof(brand) - 1;
  if (::sysctlbyname("machdep.cpu.brand_string", brand, &size, nullptr, 0) != 0)
    brand[0] = 0;
  return std::vector<std::string>(static_cast<std::size_t>(std::max(count, 0)), brand);
}

}  // namespace

struct Machine::Platform {
  CpuTimes last;
};

Machine::Machine(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}
Machine::Machine(Machine&&) noexcept = default;
Machine& Machine::operator=(Machine&&) noexcept = default;
Machine::~Machine() = default;

// The folder is ignored here, as nothing is read from files.
Result<Machine> Machine::open(std::filesystem::path) {
  auto platform = std::make_unique<Platform>();
  auto times = cpu_times();
  if (!times)
    return fail(times.error());
  platform->last = *times;
  auto figures = memory();
  if (!figures)
    return fail(figures.error());
  Machine machine(std::move(platform));
  machine.processors_ = processors();
  machine.memory_ = *figures;
  // Last, as in the other figures' order, but a failure here does not fail `open`: the disk list
  // just stays empty.
  machine.refresh_disks();
  return machine;
}

void Machine::refresh_cpu() {
  if (auto times = cpu_times()) {
    cpu_usage_ = usage(platform_->last, *times);
    platform_->last = *times;
  }
}

void Machine::refresh_memory() {
  if (auto figures = memory())
    memory_ = *figures;
}

void Machine::refresh_disks() {
  // Without a buffer the call only counts the mounts. MNT_NOWAIT takes the figures the system
  // already holds, so a slow network mount does not hold it up.
  const int count = ::getfsstat(nullptr, 0, MNT_NOWAIT);
  if (count <= 0)
    return;
  std::vector<struct statfs> mounts(static_cast<std::size_t>(count));
  const int got = ::getfsstat(mounts.data(),
                              static_cast<int>(mounts.size() * sizeof(struct statfs)), MNT_NOWAIT);
  std::vector<Disk> disks;
  // Mounts may have gone since the count, so only the entries actually filled in are read.
  for (int i = 0; i < got; ++i) {
    const struct statfs& fs = mounts[static_cast<std::size_t>(i)];
    // Pseudo file systems (devfs, autofs) have no local storage behind them.
    if (!(fs.f_flags & MNT_LOCAL) || fs.f_blocks == 0 || std::strcmp(fs.f_fstypename, "devfs") == 0)
      continue;
    // The names are copied out of `mounts`, which ends with this call.
    disks.push_back({fs.f_mntfromname, fs.f_mntonname,
                     static_cast<std::uint64_t>(fs.f_blocks) * fs.f_bsize,
                     static_cast<std::uint64_t>(fs.f_bavail) * fs.f_bsize});
  }
  disks_ = std::move(disks);
}

}  // namespace quorvel::health
