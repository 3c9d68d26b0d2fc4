#include "ClientArguments.h"

#include "TextCodec.h"

#include <wx/string.h>

ClientArguments::ClientArguments(int argc, wchar_t** argv) {
    m_arguments.reserve(static_cast<size_t>(argc));
    for (int n = 0; n < argc; ++n) {
        m_arguments.push_back(TextCodec::toUtf8(wxString(argv[n])));
    }
    for (auto& argument : m_arguments) {
        m_pointers.push_back(argument.data());
    }
    m_pointers.push_back(nullptr);
}
