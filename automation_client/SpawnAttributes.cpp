#include "SpawnAttributes.h"

SpawnAttributes::SpawnAttributes() {
    m_ready = posix_spawnattr_init(&m_attributes) == 0;
}

SpawnAttributes::~SpawnAttributes() {
    if (m_ready) {
        posix_spawnattr_destroy(&m_attributes);
    }
}

bool SpawnAttributes::ownSession() {
    return m_ready && posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSID) == 0;
}
