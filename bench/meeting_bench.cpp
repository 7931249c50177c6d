// The meeting files' costs beside the peer tools: listing 2,000 meetings beside grep reading the
// same "- Started:" lines, 50 corrections over an hour's transcript beside sed -E with the same
// word-bounded replacements, and writing the notes of a 3,000-row transcript. Wall-clock
// medians, since the peers are processes of their own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "meeting/folders.h"
#include "meeting/notes_file.h"
#include "meeting/transcript.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

// Runs the callable `rounds` times and returns the middle of the sorted wall-clock times: with 9
// rounds, index 4, so four slower and four faster runs leave the figure alone. An even count takes
// the upper of the two middle values. `rounds` must be at least 1, since an empty vector has no
// middle to index.
double median_ms(int rounds, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

// Missing parent folders are made first because opening a stream does not create them. The stream
// is a temporary, so it is flushed and closed when the statement ends and a peer process started
// next reads the whole text.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// corrections_bench indexes this list with `% 24`, so it must keep at least 24 entries.
const char* kWords[] = {"the",   "plan",  "for", "next", "week",  "is",    "to",  "ship",
                        "model", "we",    "can", "talk", "about", "large", "law", "language",
                        "aa",    "build", "and", "test", "it",    "later", "ok",  "so"};

// Each word takes one draw from the caller's generator, so a fixed seed and an unchanged order of
// calls give the same text on every run.
std::string sentence(std::mt19937& random, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i)
      out += ' ';
    out += kWords[random() % std::size(kWords)];
  }
  return out + ".";
}

int list_bench(const fs::path& root, int count, int rounds) {
  const fs::path meetings = root / "Meetings";
  std::mt19937 random(7);
  for (int i = 0; i < count; ++i) {
    // The day stays within 1 to 28, so it exists in every month. Dates repeat every 84 meetings: i
    // = 0 and i = 84 both fall on 1 January 2020, and the index in the folder name below keeps
    // such meetings apart.
    const meeting::LocalTime start{2020 + i % 6, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0};
    meeting::Transcript transcript;
    for (int r = 0; r < 40; ++r)
      transcript.add({meeting::Source::Me, sentence(random, 12), r * 5.0, r * 5.0 + 4, true, {}});
    write(meetings / fmt::format("{} {}", meeting::short_date(start), i) / "notes.md",
          meeting::markdown(start, 1800, "- " + sentence(random, 8) + "\n- " + sentence(random, 6),
                            transcript, {}, meetings));
  }
  std::size_t listed = 0;
  const double ours = median_ms(rounds, [&] { listed = meeting::list(meetings).size(); });
  // The quotes cover only the folder, leaving the `*` outside for the shell to expand. -m1 stops
  // reading a file at its first match.
  const std::string grep =
      fmt::format("grep -m1 -H '^- Started:' '{}'/*/notes.md > /dev/null", meetings.string());
  // std::system goes through a shell, so the peer's time includes starting the shell and grep as
  // well as the search.
  const double peer = median_ms(rounds, [&] {
    if (std::system(grep.c_str()) != 0)
      std::fprintf(stderr, "grep failed\n");
  });
  std::printf("meeting::list over %zu meetings: %.2f ms; grep -m1 -H: %.2f ms; ratio %.2f%s\n",
              listed, ours, peer, ours / peer, ours < 100 && ours / peer <= 3 ? "" : "  OVER");
  // Both limits must hold: 90 ms against grep's 40 ms passes at a ratio of 2.25, while 60 ms
  // against 15 ms fails at 4.
  return ours < 100 && ours / peer <= 3 ? 0 : 1;
}

int corrections_bench(const fs::path& root, int rounds) {
  std::mt19937 random(11);
  // An hour at about 150 words a minute.
  std::string transcript;
  // 60 minutes at 150 words is 9,000 words, counted at 5 bytes each: the loop stops at the first
  // sentence that reaches 45,000 bytes.
  while (transcript.size() < 9000 * 5)
    transcript += sentence(random, 15) + "\n";
  meeting::Corrections corrections;
  std::string script;
  for (int i = 0; i < 50; ++i) {
    // The first 25 are two-word phrases from the vocabulary, which the text can contain; "word25"
    // to "word49" never occur in it and cost only the search. i = 0 and i = 24 both give "the is",
    // so one phrase is listed twice with different replacements.
    const std::string heard = i < 25 ? fmt::format("{} {}", kWords[i % 24], kWords[(i + 5) % 24])
                                     : fmt::format("word{}", i);
    const std::string meant = fmt::format("fixed{}", i);
    corrections.list.push_back({heard, meant});
    // One sed command per correction, in list order, replacing every match on a line whatever its
    // case. The phrases hold only letters, digits and spaces, so nothing in them needs escaping.
    script += fmt::format("s/\\b{}\\b/{}/gI\n", heard, meant);
  }
  const fs::path text_file = root / "transcript.txt", script_file = root / "corrections.sed";
  write(text_file, transcript);
  write(script_file, script);
  std::string out;
  const double ours = median_ms(rounds, [&] { out = corrections.apply(transcript); });
  const std::string sed = fmt::format("sed -E -f '{}' '{}' > '{}'", script_file.string(),
                                      text_file.string(), (root / "sed.txt").string());
  const double peer = median_ms(rounds, [&] {
    if (std::system(sed.c_str()) != 0)
      std::fprintf(stderr, "sed failed\n");
  });
  // Each round overwrites sed.txt, so this reads the last round's output. The comparison with
  // `out` is printed but does not affect the result; only the 20 ms limit does.
  std::ifstream sed_out(root / "sed.txt");
  const std::string theirs((std::istreambuf_iterator<char>(sed_out)), {});
  std::printf(
      "Corrections::apply, 50 over %zu bytes: %.2f ms; sed -E: %.2f ms; ratio %.2f; same text: "
      "%s%s\n",
      transcript.size(), ours, peer, ours / peer, theirs == out ? "yes" : "no",
      ours < 20 ? "" : "  OVER");
  return ours < 20 ? 0 : 1;
}

int markdown_bench(int rows, int rounds) {
  std::mt19937 random(3);
  meeting::Transcript transcript;
  std::vector<meeting::Screenshot> shots;
  // Rows start 1.2 s apart, so 3,000 of them fill the 3,600 s passed as the length. Every
  // hundredth row gets a screenshot inside its own second: row 100 runs from 120.0 to 121.0 and
  // its shot is at 120.5.
  for (int r = 0; r < rows; ++r) {
    transcript.add({r % 2 ? meeting::Source::Them : meeting::Source::Me, sentence(random, 14),
                    r * 1.2, r * 1.2 + 1, true,
                    r % 3 ? std::optional<std::uint32_t>(r % 4) : std::nullopt});
    if (r % 100 == 0)
      shots.push_back({fmt::format("/m/x/screenshots/{}.jpg", r), r * 1.2 + 0.5});
  }
  std::size_t size = 0;
  const double ours = median_ms(rounds, [&] {
    size =
        meeting::markdown({2025, 3, 5, 9, 30, 0}, 3600, "notes", transcript, shots, "/m/x").size();
  });
  std::printf("markdown of %d rows (%zu bytes): %.2f ms%s\n", rows, size, ours,
              ours < 10 ? "" : "  OVER");
  return ours < 10 ? 0 : 1;
}

}  // namespace

int main() {
  // Declared first so that the scratch folder outlives the three benchmarks, which all write or
  // work below its path.
  quorvel::bench::ScratchHome home;
  if (!home.ok())
    return 2;
  const bool smoke = quorvel::bench::smoke();
  const int rounds = quorvel::bench::rounds(9);
  int failed = list_bench(home.path(), smoke ? 50 : 2000, rounds);
  failed += corrections_bench(home.path(), rounds);
  failed += markdown_bench(smoke ? 100 : 3000, rounds);
  // A full run exits with the number of benchmarks over their limits, 0 to 3; a smoke run ignores
  // the limits, as its inputs are much smaller.
  return smoke ? 0 : failed;
}
