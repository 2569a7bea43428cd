/*
 * A colour with eight bits per channel, opaque black unless set otherwise.
 */
#pragma once

#include <cstdint>

namespace corvanta {

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    bool operator==(const Rgba&) const = default;
};

} // namespace corvanta
