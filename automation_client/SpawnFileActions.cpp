#include "SpawnFileActions.h"

#include <fcntl.h>

SpawnFileActions::SpawnFileActions() {
    m_ready = posix_spawn_file_actions_init(&m_actions) == 0;
}

SpawnFileActions::~SpawnFileActions() {
    if (m_ready) {
        posix_spawn_file_actions_destroy(&m_actions);
    }
}

bool SpawnFileActions::detach() {
    if (!m_ready) {
        return false;
    }
    // The actions run in the order added: descriptor 1 must be open on the null device before 2
    // becomes its copy.
    bool done = posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                posix_spawn_file_actions_addopen(&m_actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                posix_spawn_file_actions_adddup2(&m_actions, 1, 2) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    done = done && posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0;
#endif
    return done;
}
