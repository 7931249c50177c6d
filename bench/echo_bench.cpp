// The echo canceller of quorvel-meeting next to speexdsp's, alone and with its preprocessor, on
// the same speech sent through a 40 ms and a 70 ms echo: CPU per second of 16 kHz audio and the
// echo return loss enhancement over the second half. usage: bench_echo SPEECH.wav (16 kHz mono)
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "echo_canceller.h"

using quorvel::meeting_helper::EchoCanceller;

namespace {

// Makes an echo by delaying and weakening recorded speech, has each canceller remove it in blocks
// of 256 samples, and compares what is left and what it cost. The simulated microphone hears
// nothing but the echo, so whatever remains in an output is echo that was not removed. Our
// canceller works on floats in place, while speexdsp gets 16-bit copies of the same signals. The
// input must be mono at exactly this rate, because the delays are counted in samples.
constexpr int rate = 16000;

// CPU time of the whole process, so all its threads count and time spent waiting does not.
double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Echo energy over output energy from the middle on; `late` is the output's delay.
double erle(const std::vector<float>& echo, const std::vector<float>& out, std::size_t late) {
  double e = 0, o = 0;
  // The first half is left out to give a canceller time to adapt. Each echo sample is set against
  // the output `late` samples further on, and the sum ends where the output does.
  for (std::size_t i = echo.size() / 2; i + late < out.size(); ++i) {
    e += double(echo[i]) * echo[i];
    o += double(out[i + late]) * out[i + late];
  }
  // The floor avoids a division by zero when the output is fully silent. Echo energy 100 times the
  // output's gives 20 dB.
  return 10 * std::log10(e / std::max(o, 1e-20));
}

// speexdsp's entry points, looked up at run time: the package on this machine has no headers.
struct Speex {
  void* library = dlopen("libspeexdsp.so.1", RTLD_NOW);
  using EchoInit = void* (*)(int, int);
  using EchoRun = void (*)(void*, const std::int16_t*, const std::int16_t*, std::int16_t*);
  using EchoCtl = int (*)(void*, int, void*);
  using PreInit = void* (*)(int, int);
  using PreRun = int (*)(void*, std::int16_t*);
  using PreCtl = int (*)(void*, int, void*);
  template <typename F>
  F get(const char* name) {
    // Nothing checks that F fits the function found: an alias with the wrong parameters compiles
    // and fails only when called.
    return reinterpret_cast<F>(dlsym(library, name));
  }
};

std::vector<std::int16_t> pcm(const std::vector<float>& x) {
  std::vector<std::int16_t> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Clamped before scaling, since a value beyond ±1 would not fit in 16 bits: 1.0 becomes 32767
    // and 0.5 becomes 16384.
    out[i] = std::int16_t(std::lround(std::clamp(x[i], -1.0f, 1.0f) * 32767));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SPEECH.wav\n", argv[0]);
    return 2;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
  if (file == nullptr || info.samplerate != rate || info.channels != 1) {
    std::fprintf(stderr, "need a 16 kHz mono file\n");
    return 1;
  }
  std::vector<float> reference(static_cast<std::size_t>(info.frames));
  sf_readf_float(file, reference.data(), info.frames);
  sf_close(file);
  // Cuts the tail to whole blocks, as the loops below step by 256 with no case for a shorter one:
  // 1000 samples become 768.
  reference.resize(reference.size() / 256 * 256);
  const std::size_t n = reference.size();
  std::vector<float> echo(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    // At 16,000 samples a second, 640 samples are 40 ms and 1120 are 70 ms; before those points
    // the echo is still silent.
    if (i >= 640)
      echo[i] += 0.5f * reference[i - 640];
    if (i >= 1120)
      echo[i] += 0.25f * reference[i - 1120];
  }
  const double seconds = double(n) / rate;

  // A copy, because cancel overwrites its input and the untouched echo is needed again for
  // speexdsp and for the comparison.
  std::vector<float> ours = echo;
  EchoCanceller canceller(rate);
  double start = cpu_now();
  for (std::size_t at = 0; at < n; at += 256) {
    // The played block goes in before the recorded block with the same position, so the canceller
    // knows the sound whose echo it is to remove.
    canceller.hear(std::span<const float>(reference.data() + at, 256), std::int64_t(at));
    canceller.cancel(std::span<float>(ours.data() + at, 256), std::int64_t(at));
  }
  const double our_cpu = cpu_now() - start;

  Speex speex;
  if (speex.library == nullptr) {
    std::fprintf(stderr, "libspeexdsp.so.1 not found\n");
    return 1;
  }
  const auto play = pcm(reference);
  const auto rec = pcm(echo);
  double speex_cpu[2] = {0, 0};
  double speex_erle[2] = {0, 0};
  for (int with_preprocess = 0; with_preprocess < 2; ++with_preprocess) {
    // A new state for each pass, so the second does not profit from what the first has learned.
    // The filter's 3072 samples span 192 ms, well past the later echo at 70 ms.
    void* state = speex.get<Speex::EchoInit>("speex_echo_state_init")(256, 3072);
    int r = rate;
    speex.get<Speex::EchoCtl>("speex_echo_ctl")(state, 24 /* SET_SAMPLING_RATE */, &r);
    void* pre = nullptr;
    if (with_preprocess) {
      pre = speex.get<Speex::PreInit>("speex_preprocess_state_init")(256, rate);
      // Ties the preprocessor to this echo state, so that it can also suppress the echo the
      // canceller leaves behind.
      speex.get<Speex::PreCtl>("speex_preprocess_ctl")(pre, 24 /* SET_ECHO_STATE */, state);
    }
    std::vector<std::int16_t> out(n);
    // Both functions are looked up before the clock starts, so the symbol search is not counted.
    const auto cancel = speex.get<Speex::EchoRun>("speex_echo_cancellation");
    const auto run = speex.get<Speex::PreRun>("speex_preprocess_run");
    start = cpu_now();
    for (std::size_t at = 0; at < n; at += 256) {
      cancel(state, rec.data() + at, play.data() + at, out.data() + at);
      if (pre != nullptr)
        run(pre, out.data() + at);
    }
    speex_cpu[with_preprocess] = cpu_now() - start;
    std::vector<float> outf(n);
    for (std::size_t i = 0; i < n; ++i)
      outf[i] = out[i] / 32768.0f;
    speex_erle[with_preprocess] = erle(echo, outf, 0);
  }
  // CPU seconds as a percentage of the audio's length: 0.6 s spent on 60 s of speech is 1 % of a
  // core.
  const auto share = [&](double cpu) { return 100 * cpu / seconds; };
  std::printf("%.1f s of speech, echoes of 40 ms (0.5) and 70 ms (0.25)\n", seconds);
  // Our output is compared 512 samples late, which is two blocks; speexdsp's is compared with no
  // delay.
  std::printf("ours:                %.1f dB  %.2f %% of a core\n", erle(echo, ours, 512),
              share(our_cpu));
  std::printf("speexdsp alone:      %.1f dB  %.2f %% of a core\n", speex_erle[0],
              share(speex_cpu[0]));
  std::printf("speexdsp+preprocess: %.1f dB  %.2f %% of a core\n", speex_erle[1],
              share(speex_cpu[1]));
  std::printf("CPU ratio to speexdsp with preprocess: %.2f\n", our_cpu / speex_cpu[1]);
}
