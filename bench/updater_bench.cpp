// The updater's costs beside the tools they stand next to, in the same run:
// - a release check on loopback beside curl fetching the same feed;
// - preparing a 200 MB signed archive (download and digest) beside sha256sum of that file;
// - verifying the staged copy beside `sha256sum -c` of its manifest.
// usage: bench_updater   (never run by CI)
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "base/staging.h"
#include "bench/support.h"
#include "support/https_server.h"
#include "updater/installed.h"
#include "updater/prepare.h"
#include "updater/release.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Takes its own copy to sort. An empty list gives 0, and an even count gives the upper of the two
// middle values: index 10 of 20.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Measures wall time, because the work includes child processes and transfers that this thread's
// CPU time would miss.
template <typename Work>
double ms(Work work) {
  const auto start = steady_clock::now();
  work();
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

// Waits for the command to end. A failure is printed and the run goes on, so a figure beside such
// a message does not stand for completed work.
void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "failed: %s\n", command.c_str());
}

}  // namespace

int main() {
  // Declared first and so destroyed last: the server below goes before the folder it was given is
  // removed.
  quorvel::bench::ScratchHome home;
  const fs::path root = home.path();
  quorvel::testing::HttpsServer server(root / "server");
  server.serve("/quorvel/latest.json", "200 OK", R"({"version": "0.1.42", "notes": "Faster."})");
  const quorvel::updater::Feed feed{server.address() + "/quorvel/latest.json",
                                    "https://palomir.dev/quorvel/download/"};
  std::vector<double> check, curl;
  // The two are timed in turn within each round, so that a change in the machine's load falls on
  // both.
  for (int round = 0; round < quorvel::bench::rounds(20); ++round) {
    check.push_back(ms([&] { (void)quorvel::updater::latest_release(feed); }));
    curl.push_back(ms([&] {
      sh(fmt::format("curl --fail --silent --show-error -o /dev/null '{}'", feed.address));
    }));
  }
  std::printf("check on loopback: %.1f ms; curl alone: %.1f ms; ratio %.2f\n", median(check),
              median(curl), median(check) / median(curl));

  // A copy of 200 MB of incompressible data, signed as a release is.
  const std::size_t size = quorvel::bench::smoke() ? (1 << 20) : 200u << 20;
  const fs::path top = root / "release" / "Quorvel-0.1.42";
  fs::create_directories(top / "bin");
  {
    // The inner block closes the file before its digest is taken; bytes still in the stream's
    // buffer would be missing from it.
    std::ofstream big(top / "bin" / "quorvel", std::ios::binary);
    // A fixed seed gives the same bytes in each run. A block is 65,536 words of 8 bytes, or 512
    // KiB, so 200 MB takes 400 writes and the smoke run's 1 MB takes two.
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t written = 0; written < size; written += block.size() * 8) {
      for (auto& word : block)
        word = random();
      big.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
  }
  std::ofstream(top / "Info.json")
      << R"({"identifier": "dev.palomir.quorvel", "version": "0.1.42"})";
  // The key pair is made in the root and not in the release folder, which keeps the private key
  // out of the archive.
  sh(
      fmt::format("cd '{0}' && openssl genpkey -algorithm ed25519 -out key.pem 2>/dev/null && "
                  "openssl pkey -in key.pem -pubout -out pub.pem",
                  root.string()));
  std::ifstream pub_in(root / "pub.pem");
  const std::string key((std::istreambuf_iterator<char>(pub_in)), {});
  // The manifest begins with the id of the key. The second list leaves that line out and holds
  // only digest, two spaces and path, the form that sha256sum reads.
  std::string manifest = quorvel::updater::key_id(key) + "\n";
  std::string sums;
  for (const char* file : {"Info.json", "bin/quorvel"}) {
    const std::string digest = *quorvel::base::sha256_file(top / file);
    manifest += digest + "  " + file + "\n";
    sums += digest + "  " + file + "\n";
  }
  std::ofstream(top / "MANIFEST") << manifest;
  std::ofstream(root / "sums") << sums;
  // Ed25519 signs the message itself, hence -rawin. The manifest must be complete on disk by now,
  // and the signature must exist before the archive is packed.
  sh(
      fmt::format("openssl pkeyutl -sign -inkey '{0}/key.pem' -rawin -in '{1}/MANIFEST' -out "
                  "'{1}/MANIFEST.sig'",
                  root.string(), top.string()));
  sh(fmt::format("cd '{}/release' && tar -czf ../release.tar.gz Quorvel-0.1.42", root.string()));
  const fs::path archive = root / "release.tar.gz";
  // The served file begins with its own status line and blank line, so it is larger than the
  // archive.
  sh(
      fmt::format("mkdir -p '{0}/server/www/quorvel' && (printf 'HTTP/1.0 200 OK\\r\\n\\r\\n'; cat "
                  "'{1}') > '{0}/server/www/quorvel/Quorvel.tar.gz'",
                  root.string(), archive.string()));
  // Taken from the archive and not from the served file, whose header is no part of the download.
  const std::string digest = *quorvel::base::sha256_file(archive);
  std::ofstream(root / "apps" / "Info.json");
  fs::create_directories(root / "apps" / "Quorvel");
  std::ofstream(root / "apps" / "Quorvel" / "Info.json")
      << R"({"identifier": "dev.palomir.quorvel", "version": "0.1.41"})";
  // The installed copy has the older version 0.1.41 and the id of the same key that signs the new
  // release.
  const quorvel::updater::Installed copy{root / "apps" / "Quorvel", quorvel::updater::key_id(key)};

  double prepared = 0;
  // Stays empty when preparing fails, and the comparison of the staged copy is then left out.
  std::optional<quorvel::updater::Staged> staged;
  prepared = ms([&] {
    auto result = quorvel::updater::prepare(server.address() + "/quorvel/Quorvel.tar.gz", digest,
                                            "0.1.42", copy, root / "Updates", {.key = key});
    if (result)
      staged = *result;
    else
      std::printf("prepare: %s\n", result.error().text().c_str());
  });
  // Both digests read an archive already read once above. The figure for sha256sum also includes
  // starting a shell and the program.
  const double digest_only = ms([&] { (void)quorvel::base::sha256_file(archive); });
  const double sha256sum =
      ms([&] { sh(fmt::format("sha256sum '{}' >/dev/null", archive.string())); });
  const double mb = static_cast<double>(fs::file_size(archive)) / (1 << 20);
  // Size over milliseconds times 1000 gives a rate: 200 MB in 400 ms is 500 MB/s. The ratio is the
  // tool's time over ours, so above 1 the updater's digest is the faster; the other ratios have
  // the updater's time on top.
  std::printf(
      "archive %.0f MB: digest %.0f MB/s, sha256sum %.0f MB/s (ratio %.2f); whole "
      "preparation (download, digest, unpack, copy, verify) %.0f ms\n",
      mb, mb / digest_only * 1000, mb / sha256sum * 1000, sha256sum / digest_only, prepared);
  if (staged) {
    const double verified =
        ms([&] { (void)quorvel::updater::verify(staged->staged, copy, "0.1.42", key); });
    // The paths in the list are relative to the release folder, so the check has to run from
    // inside the staged copy.
    const double check_sums = ms([&] {
      sh(fmt::format("cd '{}' && sha256sum -c --quiet '{}'", staged->staged.string(),
                     (root / "sums").string()));
    });
    std::printf("verify staged copy: %.0f ms; sha256sum -c: %.0f ms; ratio %.2f\n", verified,
                check_sums, verified / check_sums);
  }
  return 0;
}
