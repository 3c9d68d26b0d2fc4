#include "PixelShow.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kSceneFrames = 400;
constexpr uint32_t kScenesPerIdle = 5;
constexpr uint32_t kPixelsPerZone = 600;
constexpr uint32_t kEffects = 5;

// Level must be at most 255, or the result no longer fits the byte; scale(200, 127) gives 99.
uint8_t scale(uint8_t value, uint32_t level) {
    return static_cast<uint8_t>(value * level / 255);
}

} // namespace

// Zones are rounded up and never 0: 512 channels give 170 pixels and 1 zone, 1300 pixels give 3
// zones. Channels left over after the last whole pixel stay 0.
PixelShow::PixelShow(uint32_t channels)
    : m_channels(channels), m_pixels(channels / 3),
      m_zones(std::max<uint32_t>(1, (channels / 3 + kPixelsPerZone - 1) / kPixelsPerZone)) {}

void PixelShow::render(uint32_t index, uint8_t* frame) const {
    std::memset(frame, 0, m_channels);
    const uint32_t scene = index / kSceneFrames;
    // Every fifth scene is dark, the first one being frames 1600 to 1999.
    if (scene % kScenesPerIdle == kScenesPerIdle - 1) {
        return; // the show pauses: everything off
    }
    const uint32_t t = index % kSceneFrames;
    for (uint32_t zone = 0; zone < m_zones; ++zone) {
        // 64 bits: zone * pixels passes 32 bits from about 8 M channels on.
        const auto first = static_cast<uint32_t>(uint64_t{zone} * m_pixels / m_zones);
        // Computed like the next zone's start, so zones meet without gap or overlap: 1300 pixels
        // in 3 zones split at 433 and 866.
        const auto end = static_cast<uint32_t>(uint64_t{zone + 1} * m_pixels / m_zones);
        // Each scene moves a zone on to the next effect. The cast needs kEffects to match the
        // number of Effect values.
        auto effect = static_cast<Effect>((zone + scene) % kEffects);
        renderZone(effect, zone + scene * 7, t, frame + 3 * first, end - first);
    }
}

void PixelShow::renderZone(Effect effect, uint32_t zone, uint32_t t, uint8_t* pixels,
                           uint32_t count) const {
    // Fewer than 3 channels make no pixel, and the effects below divide by count.
    if (count == 0) {
        return;
    }
    const Colour base = hue(zone * 47);
    auto put = [pixels](uint32_t i, Colour c, uint32_t level) {
        pixels[3 * i] = scale(c.r, level);
        pixels[3 * i + 1] = scale(c.g, level);
        pixels[3 * i + 2] = scale(c.b, level);
    };
    switch (effect) {
    case Effect::chase: {
        // A lit band with a fading tail runs along the zone.
        const uint32_t head = (t * 3) % count;
        for (uint32_t k = 0; k < 24 && k < count; ++k) {
            // Adding count before subtracting k keeps the unsigned value from wrapping below 0.
            // The level falls from 255 to 25 at k = 23.
            put((head + count - k) % count, base, 255 - k * 10);
        }
        break;
    }
    case Effect::fade: {
        const uint32_t phase = t % 100;
        // Rises from 0 to 250 at phase 50 and falls back to 5 at phase 99.
        const uint32_t level = phase < 50 ? phase * 5 : (100 - phase) * 5;
        for (uint32_t i = 0; i < count; ++i) {
            put(i, base, level);
        }
        break;
    }
    case Effect::wipe: {
        // The zone is full at step 150 and holds the new colour for the last 50 of 200 steps.
        const uint32_t filled = std::min<uint32_t>(count, (t % 200) * count / 150);
        const Colour next = hue(zone * 47 + 120);
        for (uint32_t i = 0; i < count; ++i) {
            put(i, i < filled ? next : base, 200);
        }
        break;
    }
    case Effect::twinkle: {
        // Each pixel sparkles now and then and decays over a few frames.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t h = hash(zone * 65537 + i, 0);
            const uint32_t period = 40 + h % 60;
            // The hash shifts each pixel's start within its period of 40 to 99 frames, so
            // neighbours do not flash together. Levels run from 255 at age 0 to 45 at age 7.
            const uint32_t age = (t + h) % period;
            if (age < 8) {
                put(i, {255, 240, 200}, 255 - age * 30);
            }
        }
        break;
    }
    case Effect::rainbow:
        for (uint32_t i = 0; i < count; ++i) {
            // One colour circle spans the zone and turns once in 90 frames.
            put(i, hue(i * 360 / count + t * 4), 180);
        }
        break;
    }
}

// In each sector of 60 degrees one channel is full, one is 0 and one moves. Angle 90 lies in
// sector 1 with rise 127, which gives {128, 255, 0}.
PixelShow::Colour PixelShow::hue(uint32_t angle) {
    angle %= 360;
    const uint32_t sector = angle / 60;
    const auto rise = static_cast<uint8_t>((angle % 60) * 255 / 60);
    const auto fall = static_cast<uint8_t>(255 - rise);
    switch (sector) {
    case 0:
        return {255, rise, 0};
    case 1:
        return {fall, 255, 0};
    case 2:
        return {0, 255, rise};
    case 3:
        return {0, fall, 255};
    case 4:
        return {rise, 0, 255};
    default:
        return {255, 0, fall};
    }
}

// Mixes both values with unsigned arithmetic, whose wrapping is well defined, so the same input
// gives the same result on every platform.
uint32_t PixelShow::hash(uint32_t a, uint32_t b) {
    uint32_t x = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u);
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}
