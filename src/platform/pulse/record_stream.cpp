/*
 * Opens one recording stream on a private threaded main loop and hands its samples to the caller
 * on a separate drain thread. The server's read callback copies raw bytes into the SPSC ring and
 * bumps the `wake` counter. run_drain empties the ring, converts the bytes with convert_samples
 * and cuts the floats into blocks for on_samples. The state callbacks record the first failure
 * through fail(), and run_drain reports it once through on_error. connect() must run first, and
 * close() tears down the server side before it joins the drain thread.
 */
#include "platform/pulse/record_stream.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include "logging/log.h"
#include "platform/pulse/pa_convert.h"
#include "platform/pulse/spsc_ring.h"

namespace platform::pulse {
namespace {

constexpr std::string_view kModule = "pulse";
// Requested capture fragment. At 48,000 Hz float32 stereo it becomes 960 frames × 8 bytes = 7,680
// bytes in connect().
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;

std::size_t sample_bytes(SampleFormat format) {
    return format == SampleFormat::S16 ? 2 : 4;
}

// Formats the drain can convert pass through. Every other one, such as S24 or U8, is requested as
// Float32, so sample_bytes only ever sees 2- or 4-byte formats.
SampleFormat deliverable(SampleFormat format) {
    return format == SampleFormat::S16 || format == SampleFormat::S32 ? format
                                                                      : SampleFormat::Float32;
}

}  // namespace

// Appends to `out` without clearing it. A trailing partial sample in `bytes` is ignored, because
// each count is rounded down.
void convert_samples(SampleFormat format, std::span<const std::uint8_t> bytes,
                     std::vector<float>& out) {
    switch (format) {
        case SampleFormat::S16: {
            const std::size_t n = bytes.size() / 2;
            for (std::size_t i = 0; i < n; ++i) {
                std::int16_t x;
                std::memcpy(&x, bytes.data() + 2 * i, 2);
                // Dividing by 32767 maps 32767 to 1.0 and 16384 to about 0.50002; -32768 lands
                // just below -1.0.
                out.push_back(static_cast<float>(x) / 32767.0f);
            }
            break;
        }
        case SampleFormat::S32: {
            const std::size_t n = bytes.size() / 4;
            for (std::size_t i = 0; i < n; ++i) {
                std::int32_t x;
                std::memcpy(&x, bytes.data() + 4 * i, 4);
                // The division by 2^31 is done in double, so -2147483648 maps exactly to -1.0
                // before narrowing.
                out.push_back(static_cast<float>(static_cast<double>(x) / 2147483648.0));
            }
            break;
        }
        // Float32 and any other value are copied byte for byte as native floats.
        default: {
            const std::size_t n = bytes.size() / 4;
            const std::size_t start = out.size();
            out.resize(start + n);
            std::memcpy(out.data() + start, bytes.data(), n * 4);
            break;
        }
    }
}

struct RecordStream::Impl {
    RecordStreamParams params;
    SampleSpec spec;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    SpscRing ring;
    // run_drain waits on this counter. Each poke() bumps it, so a wake that arrives between the
    // drain's load and its wait is not lost.
    std::atomic<std::uint32_t> wake{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::string error_text;  // guarded by error_mutex; set once `failed` is
    std::thread drain;

    // The ring holds kRingSamples samples of the delivered format. For S16 stereo that is 131,072
    // × 2 = 262,144 bytes, with a 4-byte frame unit; zero channels counts as one.
    explicit Impl(RecordStreamParams p)
        : params(std::move(p)),
          spec{deliverable(params.spec.format), params.spec.rate, params.spec.channels},
          ring(kRingSamples * sample_bytes(spec.format),
               sample_bytes(spec.format) * std::max<std::size_t>(1, spec.channels)) {}

    void poke() {
        wake.fetch_add(1, std::memory_order_release);
        wake.notify_one();
    }

    // Keeps only the first error: a later call finds `failed` already set under the lock and
    // returns. The text is stored before the flag is raised, so the drain always finds it.
    void fail(std::string text) {
        {
            std::lock_guard lock(error_mutex);
            if (failed.load()) return;
            error_text = std::move(text);
        }
        failed.store(true);
        poke();
    }

    // The server's audio thread: copy, drop, wake. No lock, allocation or logging here.
    static void on_read(pa_stream* s, std::size_t, void* userdata) {
        auto* impl = static_cast<Impl*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Takes every fragment available now, not only the announced one. A failed peek or an
        // empty buffer ends the loop, and each peeked fragment is dropped before the next peek.
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            // No data: a hole, which is silence of that length for the recording's clock.
            if (data)
                impl->ring.write(data, bytes);
            else
                impl->ring.write_zeros(bytes);
            pa_stream_drop(s);
        }
        impl->poke();
    }

    static void on_stream_state(pa_stream* s, void* userdata) {
        auto* impl = static_cast<Impl*>(userdata);
        const auto state = pa_stream_get_state(s);
        // While close() runs, `stopping` suppresses the report of a stream ended on purpose.
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !impl->stopping) {
            const int code = pa_context_errno(impl->context);
            // A stream that may not move dies with its device.
            impl->fail(code == PA_ERR_KILLED
                           ? fmt::format("Audio device removed: {}", pa_strerror(code))
                           : fmt::format("Audio stream failed: {}", pa_strerror(code)));
        }
        // Wakes connect() when it is waiting for the stream to become ready or fail.
        pa_threaded_mainloop_signal(impl->loop, 0);
    }

    static void on_context_state(pa_context* c, void* userdata) {
        auto* impl = static_cast<Impl*>(userdata);
        const auto state = pa_context_get_state(c);
        // Reports only once a stream exists; failures before that reach the caller through
        // connect()'s return value.
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !impl->stopping &&
            impl->stream)
            impl->fail(fmt::format("Audio stream failed: {}", pa_strerror(pa_context_errno(c))));
        pa_threaded_mainloop_signal(impl->loop, 0);
    }

    void run_drain() {
        std::vector<std::uint8_t> bytes;
        std::vector<float> pending;
        std::size_t offset = 0;  // start of the undelivered samples in `pending`
        std::uint64_t warned = 0;
        bool reported = false;
        while (true) {
            // Loaded before the ring is read, so any write after this point changes `wake` and the
            // wait below returns at once.
            const std::uint32_t seen = wake.load(std::memory_order_acquire);
            bytes.clear();
            ring.read_into(bytes);
            if (!bytes.empty() && params.on_samples) {
                convert_samples(spec.format, bytes, pending);
                if (params.block_samples == 0) {
                    params.on_samples(pending);
                    pending.clear();
                } else {
                    // Example: with block_samples 480 and 1,000 floats pending, blocks at offsets
                    // 0 and 480 are delivered. The offset ends at 960, and the erase keeps the
                    // last 40 floats for the next pass.
                    while (pending.size() - offset >= params.block_samples) {
                        params.on_samples(
                            std::span<const float>(pending).subspan(offset, params.block_samples));
                        offset += params.block_samples;
                    }
                    pending.erase(pending.begin(),
                                  pending.begin() + static_cast<std::ptrdiff_t>(offset));
                    offset = 0;
                }
            }
            // Logs only when the ring's warning count has changed since the last pass.
            if (const auto warnings = ring.overflow_warnings(); warnings != warned) {
                warned = warnings;
                logging::warn(
                    kModule,
                    "⚠️ Capture ring full for 10 callbacks in a row on '{}' ({} bytes "
                    "dropped so far)",
                    params.source_name, ring.dropped());
            }
            // `reported` limits on_error to one call. The text is copied out so that on_error runs
            // without the lock held.
            if (failed.load() && !reported) {
                reported = true;
                std::string text;
                {
                    std::lock_guard lock(error_mutex);
                    text = error_text;
                }
                if (params.on_error) params.on_error(text);
            }
            // Checked after delivery, so bytes read in this pass are still handed on before the
            // thread exits.
            if (stopping.load()) return;
            if (ring.empty()) wake.wait(seen, std::memory_order_acquire);
        }
    }

    void close() {
        // Set first, so the disconnect's state callbacks report nothing and run_drain exits after
        // its next pass.
        stopping.store(true);
        if (loop) {
            pa_threaded_mainloop_lock(loop);
            if (stream) {
                // The callbacks are removed under the loop lock before disconnecting, so none runs
                // against a stream being released.
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
                stream = nullptr;
            }
            if (context) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
                pa_context_unref(context);
                context = nullptr;
            }
            pa_threaded_mainloop_unlock(loop);
            // Unlocked before stopping, because stopping waits for the loop thread.
            pa_threaded_mainloop_stop(loop);
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        }
        // The poke wakes a drain thread blocked on `wake` so it sees `stopping`. The joinable
        // check covers a connect() that failed before starting the thread.
        poke();
        if (drain.joinable()) drain.join();
    }

    // Holds the loop lock from context creation until the stream is ready, waiting in
    // pa_threaded_mainloop_wait, which the state callbacks end. Each failure path unlocks and
    // leaves the partly built members for close().
    Result<void> connect() {
        loop = pa_threaded_mainloop_new();
        if (!loop || pa_threaded_mainloop_start(loop) < 0) return error("cannot start main loop");
        // Started before the stream exists, so it is already waiting when the first read callback
        // pokes it.
        drain = std::thread([this] { run_drain(); });
        pa_threaded_mainloop_lock(loop);
        auto unlock = [this] { pa_threaded_mainloop_unlock(loop); };
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Murnavel");
        if (!context) {
            unlock();
            return error("cannot create context");
        }
        pa_context_set_state_callback(context, &Impl::on_context_state, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            auto text = pa_strerror(pa_context_errno(context));
            unlock();
            return error(text);
        }
        while (pa_context_get_state(context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
                auto text = pa_strerror(pa_context_errno(context));
                unlock();
                return error(text);
            }
            pa_threaded_mainloop_wait(loop);
        }
        pa_sample_spec ss{detail::to_pa(spec.format), spec.rate, spec.channels};
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream = pa_stream_new(context, params.stream_name.c_str(), &ss, &map);
        if (!stream) {
            auto text = pa_strerror(pa_context_errno(context));
            unlock();
            return error(text);
        }
        pa_stream_set_read_callback(stream, &Impl::on_read, this);
        pa_stream_set_state_callback(stream, &Impl::on_stream_state, this);
        pa_buffer_attr attr{};
        // A value of -1 leaves these sizes to the server; only fragsize is chosen here.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &ss));
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream, params.source_name.c_str(), &attr, flags) < 0) {
            auto text = pa_strerror(pa_context_errno(context));
            unlock();
            return error(text);
        }
        while (pa_stream_get_state(stream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
                auto text = pa_strerror(pa_context_errno(context));
                unlock();
                return error(text);
            }
            pa_threaded_mainloop_wait(loop);
        }
        unlock();
        return {};
    }
};

RecordStream::RecordStream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

RecordStream::~RecordStream() {
    // Stops the server's callbacks and joins the drain thread, so no user callback runs after
    // destruction.
    m_impl->close();
}

Result<std::unique_ptr<RecordStream>> RecordStream::open(RecordStreamParams params) {
    auto impl = std::make_unique<Impl>(std::move(params));
    // close() is still needed here to stop the main loop and any drain thread that connect() had
    // started.
    if (auto connected = impl->connect(); !connected) {
        impl->close();
        return error(connected.error());
    }
    return std::unique_ptr<RecordStream>(new RecordStream(std::move(impl)));
}

SampleSpec RecordStream::spec() const {
    // The delivered format chosen by deliverable(), which may differ from the requested one.
    return m_impl->spec;
}

}  // namespace platform::pulse
