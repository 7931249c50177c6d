/*
 * Labels stretches of recognised speech with speaker numbers, using a diarizer fed with the same
 * audio. A loader thread installs the model while `hear` may already be posting audio. The methods
 * touch the diarizer, the two time counters and the number map on the queue, which takes the place
 * of a lock. `split` and `speaker` wait for their work there, so they run after audio posted
 * before them.
 */
#include "speakers.h"

#include <algorithm>

namespace quorvel::meeting_helper {
namespace {

// `voice` is the diarizer's own index, not the number given out for it.
struct Grouped {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<int> voice;
};

}  // namespace

// Fails for every folder, so with this default loader `diarizer_` stays null and the constructor's
// thread reports the error.
std::expected<std::unique_ptr<Diarizer>, std::string> load_diarizer(const std::filesystem::path&) {
  return std::unexpected("no speaker-diarization model runs on Linux");
}

Speakers::Speakers(std::filesystem::path folder, DiarizerLoader loader) {
  loading_ = std::thread([this, folder = std::move(folder), loader = std::move(loader)] {
    auto loaded = loader(folder);
    if (!loaded) {
      report("error",
             "Couldn't load the model that tells voices apart, so the computer's audio is all "
             "Them: " +
                 loaded.error() + ".");
      return;
    }
    // Between two buffers, so the origin is exactly the audio counted before the first sample.
    queue_.sync([&] {
      // With 4 seconds already counted, second 10 of the audio is second 6 for the diarizer.
      origin_ = given_;
      diarizer_ = std::move(*loaded);
    });
  });
}

// The loader uses this object and its queue, so it ends first. The empty `sync` then drains posted
// audio, because `queue_` is declared first and so destroyed last, after the members that work
// uses.
Speakers::~Speakers() {
  wait_loaded();
  queue_.sync([] {});
}

void Speakers::wait_loaded() {
  if (loading_.joinable()) {
    loading_.join();
  }
}

// Copies the first channel only: interleaved audio steps over the other channels, planar audio
// reads plane 0. 16-bit samples are scaled to floats, so 16384 becomes 0.5.
void Speakers::hear(const AudioBuffer& buffer) {
  const Format& format = buffer.format();
  std::vector<float> samples(buffer.frames(), 0.0f);
  const std::size_t stride = format.interleaved ? format.channels : 1;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = format.sample == Sample::float32
                     ? buffer.floats(0)[i * stride]
                     : reinterpret_cast<const std::int16_t*>(buffer.data(0))[i * stride] / 32768.0f;
  }
  queue_.post([this, samples = std::move(samples), rate = format.rate] {
    // Counted even without a diarizer, since `origin_` is taken from this sum; 4800 frames at
    // 48000 Hz add 0.1 seconds.
    given_ += samples.size() / rate;
    if (!diarizer_) {
      return;
    }
    if (auto done = diarizer_->process(samples, rate); !done) {
      diarizer_.reset();
      report("error", "Voices stopped being told apart: " + done.error() + ".");
    }
  });
}

// Gives the voice with the largest total overlap. With origin 4, the range 10 to 12 becomes 6 to
// 8; voice 0 over 6 to 6.5 and voice 1 over 6.5 to 8 total 0.5 and 1.5, so voice 1 wins. Call it
// on the queue only.
std::optional<int> Speakers::voice(double from, double to) const {
  if (!diarizer_) {
    return std::nullopt;
  }
  std::vector<std::pair<int, float>> totals;
  for (const VoiceSegment& segment : diarizer_->timeline()) {
    const float overlap =
        std::min(static_cast<float>(segment.end), static_cast<float>(to - origin_)) -
        std::max(static_cast<float>(from - origin_), static_cast<float>(segment.start));
    if (overlap > 0) {
      auto found = std::ranges::find(totals, segment.voice, &std::pair<int, float>::first);
      if (found == totals.end()) {
        totals.emplace_back(segment.voice, overlap);
      } else {
        found->second += overlap;
      }
    }
  }
  std::optional<std::pair<int, float>> best;
  for (const auto& total : totals) {
    // The strict comparison lets the voice met first in the timeline win a tie.
    if (!best || total.second > best->second) {
      best = total;
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return best->first;
}

int Speakers::number(int voice) {
  if (auto known = numbers_.find(voice); known != numbers_.end()) {
    return known->second;
  }
  const int next = static_cast<int>(numbers_.size()) + 1;
  numbers_.emplace(voice, next);
  return next;
}

std::optional<int> Speakers::speaker(double from, double to, bool keep) {
  return queue_.sync([&]() -> std::optional<int> {
    const auto index = voice(from, to);
    if (!index) {
      return std::nullopt;
    }
    if (auto known = numbers_.find(*index); known != numbers_.end()) {
      return known->second;
    }
    // Without `keep`, a new voice is told the next free number but not recorded: with two known
    // voices it gets 3, and so would another new one.
    return keep ? number(*index) : static_cast<int>(numbers_.size()) + 1;
  });
}

std::vector<Part> Speakers::split(const Result& result) {
  // Timed words carry their own leading space, as runs of text do; untimed ones join a neighbour.
  std::vector<Grouped> words;
  std::string pending;
  for (std::size_t i = 0; i < result.words.size(); ++i) {
    const Word& word = result.words[i];
    const std::string text = (i > 0 ? " " : "") + word.text;
    // A word without duration overlaps no segment, so no voice could be found for it.
    if (word.end - word.start > 0) {
      words.push_back({pending + text, word.start, word.end, std::nullopt});
      pending.clear();
    } else if (!words.empty()) {
      words.back().text += text;
    } else {
      pending += text;
    }
  }
  if (words.empty()) {
    words.push_back(
        {result.words.empty() ? result.text : pending, result.start, result.end, std::nullopt});
  }
  return queue_.sync([&] {
    std::vector<Grouped> parts;
    for (const Grouped& word : words) {
      const auto v = voice(word.start, word.end);
      // A word of unknown voice joins the part before it, and a part that began unknown takes the
      // first known voice that follows.
      if (!parts.empty() && (!parts.back().voice || !v || v == parts.back().voice)) {
        Grouped& last = parts.back();
        last.text += word.text;
        last.end = word.end;
        if (!last.voice) {
          last.voice = v;
        }
      } else {
        parts.push_back({word.text, word.start, word.end, v});
      }
    }
    // Folds parts under one second into a neighbour, shortest first; each round removes one, so
    // the loop ends. With voice A for 3 s, B for 0.4 s and A for 2 s, B joins the first part, and
    // the two A parts then become one.
    while (parts.size() >= 2) {
      std::size_t b = 0;
      for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].end - parts[i].start < parts[b].end - parts[b].start) {
          b = i;
        }
      }
      if (parts[b].end - parts[b].start >= 1) {
        break;
      }
      const Grouped shortest = parts[b];
      parts.erase(parts.begin() + b);
      if (b > 0) {
        parts[b - 1].text += shortest.text;
        parts[b - 1].end = shortest.end;
      } else {
        parts[0].text = shortest.text + parts[0].text;
        parts[0].start = shortest.start;
      }
      // The removal can bring two parts of one voice together; `g` is the right one of that pair.
      const std::size_t g = b > 1 ? b : 1;
      if (g < parts.size() && parts[g - 1].voice == parts[g].voice) {
        parts[g - 1].text += parts[g].text;
        parts[g - 1].end = parts[g].end;
        parts.erase(parts.begin() + g);
      }
    }
    std::vector<Part> numbered;
    for (const Grouped& part : parts) {
      std::string text = trimmed(part.text);
      if (text.empty()) {
        continue;
      }
      // Numbers are given out only after merging, so a voice folded away here uses none up.
      numbered.push_back({std::move(text), part.start, part.end,
                          part.voice ? std::optional<int>(number(*part.voice)) : std::nullopt});
    }
    return numbered;
  });
}

void Speakers::finish() {
  queue_.sync([this] {
    if (diarizer_) {
      diarizer_->finish();
    }
  });
}

}  // namespace quorvel::meeting_helper
