/*
 * Checks the processor, memory and disk figures at three levels. The parsers get fixed texts in
 * the kernel's format, with results worked out by hand. Machine is then opened on a made-up proc
 * folder, which ties the parsers together and shows how a second processor reading is measured
 * against the first. Last, the real machine is compared with what free and df report, within a
 * margin where the figures can move between readings.
 */
#include "health/machine.h"

#include <sys/statvfs.h>
#include <array>
#include <cstdio>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "base/folders.h"
#include "support/temp_home.h"

namespace quorvel::health {
namespace {

namespace fs = std::filesystem;

TEST(MachineFigures, ProcTextsAsTheKernelWritesThem) {
  // Two readings of /proc/stat: 100 ticks pass, 25 of them idle or waiting.
  const auto before =
      parse_stat("cpu  100 0 50 800 50 0 0 0 0 0\ncpu0 50 0 25 400 25 0 0 0 0 0\nintr 1 2 3\n");
  // The totals are 1000 and 1100 ticks. Idle grows by 15 and waiting by 10, so 75 of the 100 new
  // ticks were busy.
  const auto after = parse_stat("cpu  150 0 75 815 60 0 0 0 0 0\n");
  ASSERT_TRUE(before && after);
  EXPECT_FLOAT_EQ(usage(*before, *after), 75.0f);
  // Two equal readings have no ticks between them; the result must be 0, not a division by zero.
  EXPECT_FLOAT_EQ(usage(*after, *after), 0.0f);
  // Without the summary line there is no reading: the line of a single processor is not taken in
  // its place.
  EXPECT_FALSE(parse_stat("intr 1 2 3\ncpu0 1 2 3 4\n"));

  // x86 names each processor; an ARM kernel's blocks name none.
  EXPECT_EQ(parse_cpuinfo("processor\t: 0\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz \n\n"
                          "processor\t: 1\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"),
            (std::vector<std::string>{"Intel(R) Xeon(R) CPU @ 2.20GHz",
                                      "Intel(R) Xeon(R) CPU @ 2.20GHz"}));
  // A block without a model name still adds an entry, an empty one, so the length of the list
  // remains the processor count.
  EXPECT_EQ(parse_cpuinfo("processor : 0\nBogoMIPS : 50.00\n\nprocessor : 1\n"),
            (std::vector<std::string>{"", ""}));

  const auto memory = parse_meminfo(
      "MemTotal:       16777216 kB\nMemFree:         1000000 kB\n"
      "MemAvailable:    8388608 kB\nBuffers:  10 kB\n");
  ASSERT_TRUE(memory);
  // 16777216 kB is 16 GiB. Used memory is the total less MemAvailable, 8 GiB here; MemFree would
  // give a much higher figure.
  EXPECT_EQ(memory->total, 16ull << 30);
  EXPECT_EQ(memory->used, 8ull << 30);
  EXPECT_FALSE(parse_meminfo("MemFree: 1 kB\n"));

  // The lines carry none, one or two optional fields before the lone dash, so type and source must
  // be found from the dash and not by a fixed column. Kernel file systems such as proc and sysfs
  // are dropped, tmpfs is kept, and \040 is the octal escape for a space.
  const auto mounts = parse_mountinfo(
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "23 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "24 23 0:22 / /sys rw shared:2 master:1 - sysfs sysfs rw\n"
      "25 23 0:23 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "26 23 8:2 / /home/my\\040files rw - ext4 /dev/sda2 rw\n"
      "27 23 0:24 / /run rw - tmpfs tmpfs rw\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].source, "/dev/sda1");
  EXPECT_EQ(mounts[1].mount_point, "/home/my files");
  EXPECT_EQ(mounts[2].type, "tmpfs");
}

TEST(MachineFigures, TheHomeDiskIsTheLongestWholeComponentPrefix) {
  const std::vector<Disk> disks{{"root", "/", 1, 1},
                                {"users", "/Users", 1, 1},
                                {"short", "/Use", 1, 1},
                                {"deep", "/Users/me/x", 1, 1},
                                {"again", "/Users/", 1, 1}};
  struct Case {
    // Indexes into disks, in the order they are handed to home_disk; that order matters just for
    // mounts of equal length.
    std::vector<std::size_t> listed;
    fs::path home;
    const char* expected;
  };
  const Case cases[] = {
      {{0, 1}, "/Users/me", "users"},
      {{0, 2}, "/Users/me", "root"},  // "/Use" is not a component of "/Users"
      {{1, 0}, "/Users/me", "users"},
      {{0, 3}, "/Users/me", "root"},   // a mount below the home folder holds none of it
      {{1, 4}, "/Users/me", "again"},  // equally long: the later one (over-mounted) wins
      {{0}, "/", "root"},
      {{1, 2}, "/opt", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<Disk> listed;
    for (std::size_t i : c.listed)
      listed.push_back(disks[i]);
    const Disk* found = home_disk(listed, c.home);
    SCOPED_TRACE(c.home.string());
    EXPECT_EQ(found ? found->name : "none", c.expected ? c.expected : "none");
  }
}

TEST(MachineFigures, ReadsAFolderLaidOutAsProc) {
  testing::TempHome temp;
  const fs::path proc = temp.home() / "proc";
  testing::write_file(proc / "stat", "cpu  10 0 10 80 0 0 0 0 0 0\n");
  testing::write_file(proc / "cpuinfo", "processor : 0\nmodel name : Test CPU\n");
  testing::write_file(proc / "meminfo", "MemTotal: 1024 kB\nMemAvailable: 256 kB\n");
  // The mount point is a real folder, so a size can be read for it although /dev/test is made up.
  testing::write_file(proc / "self" / "mountinfo",
                      "1 0 8:1 / " + temp.home().string() + " rw - ext4 /dev/test rw\n");
  auto machine = Machine::open(proc);
  ASSERT_TRUE(machine) << machine.error().text();
  EXPECT_EQ(machine->processors(), std::vector<std::string>{"Test CPU"});
  EXPECT_EQ(machine->memory().used, 768u * 1024);
  ASSERT_EQ(machine->disks().size(), 1u);
  EXPECT_EQ(machine->disks()[0].name, "/dev/test");
  EXPECT_GT(machine->disks()[0].total, 0u);

  // Against the reading taken by open, 80 ticks pass and 40 are idle, which makes 50%. Measured
  // from zero it would be 33%, so this also shows that the first reading is kept.
  testing::write_file(proc / "stat", "cpu  30 0 30 120 0 0 0 0 0 0\n");
  machine->refresh_cpu();
  EXPECT_FLOAT_EQ(machine->cpu_usage(), 50.0f);

  // Memory figures are required: open fails as a whole instead of reporting none.
  fs::remove(proc / "meminfo");
  EXPECT_FALSE(Machine::open(proc));
}

std::string output_of(const std::string& command) {
  // If popen fails the pointer is null; the loop then ends at once, pclose is not called, and the
  // caller gets an empty string.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  std::array<char, 4096> chunk{};
  while (pipe && std::fgets(chunk.data(), chunk.size(), pipe.get()))
    out += chunk.data();
  return out;
}

// This machine's figures against free and df, read in the same moment; memory moves a little
// between the two readings.
TEST(MachineFigures, ThisMachineAgreesWithFreeAndDf) {
  auto machine = Machine::open();
  ASSERT_TRUE(machine) << machine.error().text();
  std::istringstream free(output_of("free -b | awk '/^Mem:/ {print $2, $3}'"));
  std::uint64_t total = 0, used = 0;
  free >> total >> used;
  // A command that printed nothing leaves zeros behind; stop here instead of comparing with them.
  ASSERT_GT(total, 0u);
  EXPECT_EQ(machine->memory().total, total);
  // Subtracting as doubles lets the difference go below zero, where unsigned numbers would wrap
  // round to a huge value.
  const double drift = std::abs(static_cast<double>(machine->memory().used) - used);
  EXPECT_LT(drift, 64.0 * 1024 * 1024);

  const fs::path home = folders::home().value();
  std::istringstream df(
      output_of("df -B1 --output=size,avail,target '" + home.string() + "' | tail -1"));
  std::uint64_t size = 0, available = 0;
  std::string target;
  df >> size >> available >> target;
  const Disk* disk = home_disk(machine->disks(), home);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->mount_point, fs::path(target));
  EXPECT_EQ(disk->total, size);
  // The size must match exactly, but free space may change between the two readings, so 16 MB of
  // difference is allowed.
  EXPECT_NEAR(static_cast<double>(disk->available), static_cast<double>(available), 16e6);
}

}  // namespace
}  // namespace quorvel::health
