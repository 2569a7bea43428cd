#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvanta {

// Whether the printer acknowledged a whole ticket, from readings of the bytes it acknowledged
// (acknowledged_bytes): one taken before the ticket was written, then any taken while it was
// on its way and after. Each reading is at most what the printer had acknowledged by then, so
// the largest one counts. Where the system tells nothing once a reset has ended the
// connection (Windows), only the readings from before the reset show what the printer had
// taken; where it still tells (Linux), the last one is the largest anyway.
class AcknowledgedSince {
  public:
    explicit AcknowledgedSince(std::optional<std::uint64_t> before) : m_before(before) {}

    void saw(std::optional<std::uint64_t> reading) {
        if (reading && (!m_largest || *reading > *m_largest))
            m_largest = reading;
    }

    // At least `size` bytes acknowledged since the first reading.
    [[nodiscard]] bool covers(std::size_t size) const {
        return m_before && m_largest && *m_largest >= *m_before && *m_largest - *m_before >= size;
    }

  private:
    std::optional<std::uint64_t> m_before;
    std::optional<std::uint64_t> m_largest;
};

} // namespace corvanta
