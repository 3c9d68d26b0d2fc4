#pragma once

#include <spawn.h>

// Owner of the descriptor settings of a program start, destroyed on every path.
class SpawnFileActions {
  public:
    SpawnFileActions();
    ~SpawnFileActions();
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    // Standard streams on the null device, every other descriptor closed, so
    // that the started program holds nothing a caller of ours waits on.
    // False when the settings could not be made.
    bool detach();
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ready = false;
};
