/*
 * Lists PulseAudio's sources, records from them or from a sink's monitor, and tells listeners when
 * devices change. One threaded main loop and one context serve all calls: a caller takes the
 * loop's lock, gets the context from connected, starts an operation and sleeps until a callback on
 * the loop thread signals it. Recordings deliver their samples on that same thread until they are
 * destroyed. Because these calls lock the loop and wait for it, none of them may be made from a
 * listener or a delivery.
 */
#include <pulse/pulseaudio.h>

#include <map>
#include <mutex>

#include "devices.h"

namespace quorvel::meeting_helper {
namespace {

// A copy of what a query needs from PulseAudio's source info, whose strings are valid only during
// the callback.
struct Source {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  bool monitor = false;
  double rate = 0;
};

// `monitor` names the source that carries what the sink plays; record_output records from it.
struct Sink {
  std::string monitor;
  double rate = 0;
};

InputDevice device_of(const Source& source) {
  return {source.index, source.name, source.description, source.monitor};
}

class Pulse;

// Owns one stream. The stream's read callback holds this object's address, so it lives on the heap
// and is not moved while the stream exists.
class PulseRecording final : public Recording {
 public:
  PulseRecording(Pulse& pulse, Delivery delivery) : pulse_(pulse), delivery_(std::move(delivery)) {}
  ~PulseRecording() override;

  pa_stream* stream = nullptr;
  Pulse& pulse_;
  Delivery delivery_;
};

class Pulse final : public AudioDevices {
 public:
  Pulse() : loop_(pa_threaded_mainloop_new()) {
    pa_threaded_mainloop_set_name(loop_, "quorvel.pulse");
    pa_threaded_mainloop_start(loop_);
  }

  // The loop lives as long as the process.
  ~Pulse() override = default;

  std::vector<InputDevice> input_devices() override {
    std::vector<InputDevice> devices;
    for (const Source& source : sources()) {
      devices.push_back(device_of(source));
    }
    return devices;
  }

  // Asks for the default's name and then looks it up in the list. Nothing comes back when the
  // server can't be reached, no default is set, or the source went away between the two queries.
  std::optional<InputDevice> default_input() override {
    const auto names = server();
    if (!names || names->first.empty()) {
      return std::nullopt;
    }
    for (const Source& source : sources()) {
      if (source.name == names->first) {
        return device_of(source);
      }
    }
    return std::nullopt;
  }

  std::optional<Format> input_format(const InputDevice& device) override {
    for (const Source& source : sources()) {
      if (source.index == device.id && source.rate > 0) {
        // The source's own rate, but one channel of floats whatever the source has; record_source
        // opens its stream in the same shape.
        return Format{source.rate, 1, Sample::float32, true};
      }
    }
    return std::nullopt;
  }

  std::expected<std::unique_ptr<Recording>, int> record(const InputDevice& device,
                                                        const Format& format,
                                                        Delivery delivery) override {
    // The stream is opened by the source's name, not by its index.
    return record_source(device.uid, format.rate, std::move(delivery));
  }

  std::expected<std::string, Failure> default_output() override {
    const auto names = server();
    if (!names) {
      // check gives nothing for 0, so dereferencing its result relies on a nonzero error code;
      // failure makes sure of that when there is no connection.
      return std::unexpected(*check(names.error(), "find the output device"));
    }
    if (names->second.empty()) {
      return std::unexpected(Failure{"The output device has no identifier."});
    }
    return names->second;
  }

  std::optional<double> output_rate(const std::string& output) override {
    const auto sink = sink_named(output);
    if (!sink || sink->rate <= 0) {
      return std::nullopt;
    }
    return sink->rate;
  }

  std::expected<std::unique_ptr<Recording>, Failure> record_output(const std::string& output,
                                                                   double rate,
                                                                   Delivery delivery) override {
    const auto sink = sink_named(output);
    if (!sink) {
      return std::unexpected(*check(sink.error(), "listen to the computer's audio"));
    }
    auto recording = record_source(sink->monitor, rate, std::move(delivery));
    if (!recording) {
      return std::unexpected(*check(recording.error(), "start system audio capture"));
    }
    return std::move(*recording);
  }

  // Registers a listener that stays until the last copy of the returned handle is gone.
  std::shared_ptr<void> watch(std::function<void()> changed) override {
    std::uint64_t key = 0;
    {
      // Released before the loop's lock is taken below. The loop thread takes the two in the other
      // order, holding its own lock when it enters `changed`, so keeping both here could deadlock.
      std::lock_guard hold(listeners_lock_);
      key = ++last_listener_;
      listeners_.emplace(key, std::move(changed));
    }
    {
      Locked locked(*this);
      // Events come only from a connected context, so one is made now. If that fails the listener
      // stays registered and hears events once a later call connects.
      connected();
    }
    // The pointer is null, but a shared_ptr made with a deleter still runs it when the last copy
    // goes; that is what removes the listener.
    return std::shared_ptr<void>(nullptr, [this, key](void*) {
      std::lock_guard hold(listeners_lock_);
      listeners_.erase(key);
    });
  }

  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }

 private:
  struct Locked {
    explicit Locked(Pulse& p) : pulse(p) { pulse.lock(); }
    ~Locked() { pulse.unlock(); }
    Pulse& pulse;
  };

  // Under the loop's lock. A context that failed (the server went away) is made again, so a
  // restarted server is found at the next call.
  pa_context* connected() {
    if (context_ != nullptr) {
      const auto state = pa_context_get_state(context_);
      if (PA_CONTEXT_IS_GOOD(state)) {
        // Good but not ready means that another thread is still connecting: it gives up the lock
        // while it waits below. This caller gets nothing and doesn't wait for it.
        return state == PA_CONTEXT_READY ? context_ : nullptr;
      }
      // Callbacks are cleared before the reference is dropped, so the old context can't call in
      // here any more.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "quorvel-meeting");
    if (context_ == nullptr) {
      return nullptr;
    }
    // Stays set after connecting, so a server that goes away also wakes threads waiting for an
    // operation.
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* loop) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    // The flag keeps the library from starting a server when none is running.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error_ = pa_context_errno(context_);
      return nullptr;
    }
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) {
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) {
        error_ = pa_context_errno(context_);
        return nullptr;
      }
      // Gives up the lock while it sleeps and takes it again on waking. A wake-up may be meant for
      // another waiter, so the state is read afresh each time.
      pa_threaded_mainloop_wait(loop_);
    }
    // A subscription belongs to its context, so it is made again with each new one. The server
    // events cover a change of the default source or sink.
    pa_context_set_subscribe_callback(context_, &Pulse::changed, this);
    if (pa_operation* op =
            pa_context_subscribe(context_,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SOURCE |
                                                                     PA_SUBSCRIPTION_MASK_SERVER),
                                 nullptr, nullptr)) {
      pa_operation_unref(op);
    }
    return context_;
  }

  // Never 0, which check would take for success. The fallback covers a caller turned away while
  // another thread was still connecting.
  int failure() const { return error_ != 0 ? error_ : PA_ERR_CONNECTIONREFUSED; }

  // Runs on the loop thread. The listeners are copied and called without the lock, so one may drop
  // its own handle; a copied call can therefore still run just after its listener was removed.
  static void changed(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
    auto& pulse = *static_cast<Pulse*>(self);
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard hold(pulse.listeners_lock_);
      for (const auto& [key, call] : pulse.listeners_) {
        calls.push_back(call);
      }
    }
    for (const auto& call : calls) {
      call();
    }
  }

  // Under the loop's lock.
  void wait_for(pa_operation* op) {
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      pa_threaded_mainloop_wait(loop_);
    }
    pa_operation_unref(op);
  }

  struct SourceQuery {
    Pulse* pulse;
    std::vector<Source> found;
  };

  // Empty both when there are no sources and when the server can't be asked.
  std::vector<Source> sources() {
    Locked locked(*this);
    pa_context* context = connected();
    if (context == nullptr) {
      return {};
    }
    // Lives on this stack frame, which is why wait_for must return before the function does.
    SourceQuery query{this, {}};
    pa_operation* op = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto& q = *static_cast<SourceQuery*>(data);
          // The callback runs once for each source and a last time with eol set and no info.
          if (eol == 0 && info != nullptr) {
            q.found.push_back({info->index, info->name ? info->name : "",
                               info->description ? info->description : "",
                               info->monitor_of_sink != PA_INVALID_INDEX,
                               static_cast<double>(info->sample_spec.rate)});
          }
          pa_threaded_mainloop_signal(q.pulse->loop_, 0);
        },
        &query);
    if (op == nullptr) {
      return {};
    }
    wait_for(op);
    return query.found;
  }

  struct ServerQuery {
    Pulse* pulse;
    bool done = false;
    std::pair<std::string, std::string> names;
  };

  // The default source's and the default sink's names.
  std::expected<std::pair<std::string, std::string>, int> server() {
    Locked locked(*this);
    pa_context* context = connected();
    if (context == nullptr) {
      return std::unexpected(failure());
    }
    ServerQuery query{this};
    pa_operation* op = pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto& q = *static_cast<ServerQuery*>(data);
          if (info != nullptr) {
            q.done = true;
            q.names = {info->default_source_name ? info->default_source_name : "",
                       info->default_sink_name ? info->default_sink_name : ""};
          }
          pa_threaded_mainloop_signal(q.pulse->loop_, 0);
        },
        &query);
    if (op == nullptr) {
      return std::unexpected(pa_context_errno(context));
    }
    wait_for(op);
    // Without info the request failed, and the context holds the reason.
    if (!query.done) {
      return std::unexpected(pa_context_errno(context));
    }
    return query.names;
  }

  struct SinkQuery {
    Pulse* pulse;
    std::optional<Sink> found;
  };

  std::expected<Sink, int> sink_named(const std::string& name) {
    Locked locked(*this);
    pa_context* context = connected();
    if (context == nullptr) {
      return std::unexpected(failure());
    }
    SinkQuery query{this};
    pa_operation* op = pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto& q = *static_cast<SinkQuery*>(data);
          if (eol == 0 && info != nullptr) {
            q.found = Sink{info->monitor_source_name ? info->monitor_source_name : "",
                           static_cast<double>(info->sample_spec.rate)};
          }
          pa_threaded_mainloop_signal(q.pulse->loop_, 0);
        },
        &query);
    if (op == nullptr) {
      return std::unexpected(pa_context_errno(context));
    }
    wait_for(op);
    // An unknown name ends the query without an entry, so a sink that went away is an error here
    // and not an empty result.
    if (!query.found) {
      return std::unexpected(PA_ERR_NOENTITY);
    }
    return *query.found;
  }

  std::expected<std::unique_ptr<Recording>, int> record_source(const std::string& source,
                                                               double rate, Delivery delivery) {
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0) || rate > PA_RATE_MAX) {
      return std::unexpected(PA_ERR_INVALID);
    }
    // Declared before the lock, so on a failed return the lock is released first and the
    // recording's destructor then takes it for itself.
    auto recording = std::make_unique<PulseRecording>(*this, std::move(delivery));
    Locked locked(*this);
    pa_context* context = connected();
    if (context == nullptr) {
      return std::unexpected(failure());
    }
    // The server converts the source to this format, so deliveries hold mono floats in native byte
    // order.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate), 1};
    pa_stream* stream = pa_stream_new(context, "Quorvel meeting notes", &spec, nullptr);
    if (stream == nullptr) {
      return std::unexpected(pa_context_errno(context));
    }
    // From here on the recording's destructor disconnects and frees the stream, on each failed
    // return as well.
    recording->stream = stream;
    pa_stream_set_state_callback(
        stream,
        [](pa_stream*, void* loop) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    pa_stream_set_read_callback(
        stream,
        [](pa_stream* s, std::size_t, void* data) {
          auto& r = *static_cast<PulseRecording*>(data);
          while (pa_stream_readable_size(s) > 0) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            // Size 0 means that the buffer is empty, and then there is nothing to drop. Any other
            // fragment, a hole included, must be dropped before the next peek can move on.
            if (pa_stream_peek(s, &bytes, &size) < 0 || size == 0) {
              return;
            }
            // A hole in the stream has no data; what follows it is still delivered.
            if (bytes != nullptr) {
              r.delivery_({static_cast<const float*>(bytes), size / sizeof(float)});
            }
            pa_stream_drop(s);
          }
        },
        recording.get());
    // About 40 ms a delivery: few enough wake-ups while idle.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // In bytes: 48000 samples a second give 1920 samples, or 7680 bytes. The cast comes before the
    // multiplication so that the size is a whole number of samples.
    attributes.fragsize = static_cast<std::uint32_t>(rate * 0.04) * sizeof(float);
    // Without DONT_MOVE the server moves a stream whose source goes away to another source, and
    // the failover would never see the loss.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    // Only starts the connection; whether the source exists shows in the state that the loop below
    // waits for.
    if (pa_stream_connect_record(stream, source.c_str(), &attributes, flags) < 0) {
      return std::unexpected(pa_context_errno(context));
    }
    for (;;) {
      const auto state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) {
        break;
      }
      if (!PA_STREAM_IS_GOOD(state)) {
        return std::unexpected(pa_context_errno(context));
      }
      pa_threaded_mainloop_wait(loop_);
    }
    return recording;
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  // The last failed connection's code, for callers that only get a null context.
  int error_ = 0;
  std::mutex listeners_lock_;
  // Keys count up and are not reused, so a handle removes only its own listener.
  std::uint64_t last_listener_ = 0;
  std::map<std::uint64_t, std::function<void()>> listeners_;
};

PulseRecording::~PulseRecording() {
  // There is no stream when creation failed early.
  if (stream == nullptr) {
    return;
  }
  // The loop thread runs callbacks under this lock, so none is in progress here, and with the
  // callbacks cleared none follows. Once this returns, the delivery is no longer called. It must
  // not run on the loop thread, which may not take the lock.
  pulse_.lock();
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  pulse_.unlock();
}

}  // namespace

AudioDevices& pulse_devices() {
  // Never destroyed: its loop thread may be inside a callback when the process ends.
  static Pulse* pulse = new Pulse();
  return *pulse;
}

}  // namespace quorvel::meeting_helper
