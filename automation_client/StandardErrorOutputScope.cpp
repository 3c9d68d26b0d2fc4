#include "StandardErrorOutputScope.h"

StandardErrorOutputScope::StandardErrorOutputScope()
    : m_output(std::make_unique<wxMessageOutputStderr>()),
      m_previous(wxMessageOutput::Set(m_output.get())) {}

StandardErrorOutputScope::~StandardErrorOutputScope() {
    // The toolkit deletes whatever output is installed when it shuts down;
    // ours must be gone from it before our owner deletes it.
    wxMessageOutput::Set(m_previous);
}
