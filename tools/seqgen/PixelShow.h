#pragma once

#include <cstdint>
#include <vector>

// Deterministic demo content for sequence files: RGB pixels split into
// zones that run chases, fades, colour wipes, twinkles and rainbows, with
// idle stretches where every channel is off.
class PixelShow {
  public:
    explicit PixelShow(uint32_t channels);

    // Fills frame (channels bytes) with frame number index.
    void render(uint32_t index, uint8_t* frame) const;

  private:
    enum class Effect { chase, fade, wipe, twinkle, rainbow };

    struct Colour {
        uint8_t r, g, b;
    };

    void renderZone(Effect effect, uint32_t zone, uint32_t t, uint8_t* pixels,
                    uint32_t count) const;
    static Colour hue(uint32_t angle);
    static uint32_t hash(uint32_t a, uint32_t b);

    uint32_t m_channels;
    uint32_t m_pixels;
    uint32_t m_zones;
};
