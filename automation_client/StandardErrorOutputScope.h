#pragma once

#include <memory>
#include <wx/msgout.h>

// Sends the toolkit's messages (usage, parser errors) to standard error while
// it lives, then puts back the previous message output.
class StandardErrorOutputScope {
  public:
    StandardErrorOutputScope();
    ~StandardErrorOutputScope();
    StandardErrorOutputScope(const StandardErrorOutputScope&) = delete;
    StandardErrorOutputScope& operator=(const StandardErrorOutputScope&) = delete;

  private:
    std::unique_ptr<wxMessageOutput> m_output;
    wxMessageOutput* m_previous;
};
