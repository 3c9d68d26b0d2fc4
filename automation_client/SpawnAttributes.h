#pragma once

#include <spawn.h>

// Owner of the process settings of a program start, destroyed on every path.
class SpawnAttributes {
  public:
    SpawnAttributes();
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // A session of its own: no signal from our terminal reaches the program.
    // False when the setting could not be made.
    bool ownSession();
    const posix_spawnattr_t* get() const { return &m_attributes; }

  private:
    posix_spawnattr_t m_attributes{};
    bool m_ready = false;
};
