#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// A lock-free single-producer single-consumer byte ring, allocated once. The producer (an
// audio callback) copies what fits and drops the rest of its block, never older bytes in the
// ring; it counts callbacks in a row that had to drop, and every 10th such callback raises a
// warning count the consumer logs. Thread-safety: one producer thread, one consumer thread.
namespace platform::pulse {

class SpscRing {
public:
    // `capacity` bytes; `unit` is the write granularity (a frame), so a partial write never
    // splits one.
    SpscRing(std::size_t capacity, std::size_t unit) : m_buffer(capacity), m_unit(unit) {}

    // Producer side: no lock, no allocation. Returns the bytes stored.
    std::size_t write(const void* data, std::size_t bytes) {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        const std::size_t tail = m_tail.load(std::memory_order_acquire);
        const std::size_t room = m_buffer.size() - (head - tail);
        std::size_t n = bytes <= room ? bytes : room - room % m_unit;
        const std::size_t at = head % m_buffer.size();
        const std::size_t first = n < m_buffer.size() - at ? n : m_buffer.size() - at;
        const auto* src = static_cast<const std::uint8_t*>(data);
        std::memcpy(m_buffer.data() + at, src, first);
        std::memcpy(m_buffer.data(), src + first, n - first);
        m_head.store(head + n, std::memory_order_release);
        if (n < bytes) {
            m_dropped.fetch_add(bytes - n, std::memory_order_relaxed);
            if (++m_overflow_streak >= 10) {
                m_overflow_streak = 0;
                m_overflow_warnings.fetch_add(1, std::memory_order_relaxed);
            }
        } else {
            m_overflow_streak = 0;
        }
        return n;
    }

    // Producer side: `bytes` zero bytes (a gap the server reported), by the same rule.
    std::size_t write_zeros(std::size_t bytes) {
        static constexpr std::uint8_t kZeros[4096] = {};
        std::size_t written = 0;
        while (written < bytes) {
            const std::size_t n = std::min(bytes - written, sizeof(kZeros));
            const std::size_t stored = write(kZeros, n);
            written += stored;
            if (stored < n) break;
        }
        return written;
    }

    // Consumer side: appends everything waiting to `out`.
    std::size_t read_into(std::vector<std::uint8_t>& out) {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t head = m_head.load(std::memory_order_acquire);
        const std::size_t n = head - tail;
        const std::size_t at = tail % m_buffer.size();
        const std::size_t first = n < m_buffer.size() - at ? n : m_buffer.size() - at;
        out.insert(out.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(at),
                   m_buffer.begin() + static_cast<std::ptrdiff_t>(at + first));
        out.insert(out.end(), m_buffer.begin(),
                   m_buffer.begin() + static_cast<std::ptrdiff_t>(n - first));
        m_tail.store(tail + n, std::memory_order_release);
        return n;
    }

    bool empty() const {
        return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_relaxed);
    }
    std::size_t capacity() const { return m_buffer.size(); }
    // Bytes dropped so far, and how many 10-in-a-row overflow warnings are due (consumer).
    std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    std::uint64_t overflow_warnings() const {
        return m_overflow_warnings.load(std::memory_order_relaxed);
    }

private:
    std::vector<std::uint8_t> m_buffer;
    const std::size_t m_unit;
    std::atomic<std::size_t> m_head{0};  // written by the producer
    std::atomic<std::size_t> m_tail{0};  // written by the consumer
    unsigned m_overflow_streak = 0;      // producer only
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_overflow_warnings{0};
};

}  // namespace platform::pulse
