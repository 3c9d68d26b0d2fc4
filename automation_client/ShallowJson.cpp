#include "ShallowJson.h"

#include <algorithm>

using json = nlohmann::json;

ShallowJson::Parsed ShallowJson::parse(const std::string& text) {
    return parseKeeping(text, nullptr);
}

ShallowJson::Parsed ShallowJson::parseMembers(const std::string& text,
                                              const std::vector<std::string>& names) {
    return parseKeeping(text, &names);
}

ShallowJson::Parsed ShallowJson::parseKeeping(const std::string& text,
                                              const std::vector<std::string>* names) {
    Parsed parsed;
    bool topIsArray = false;
    // Depth 0 is the text's own value, 1 its members or elements.
    const auto keep = [&](int depth, json::parse_event_t event, json& value) {
        if (depth == 0) {
            if (event == json::parse_event_t::array_start) {
                topIsArray = true;
            }
            return true;
        }
        // The container itself was accepted at depth 1, so {"a":{"b":1}} becomes {"a":{}}.
        if (depth > 1) {
            return false;
        }
        if (event == json::parse_event_t::key) {
            // Set before the name test, so it also counts members that are then dropped.
            parsed.hasMembers = true;
            return names == nullptr || std::find(names->begin(), names->end(),
                                                 value.get<std::string>()) != names->end();
        }
        // A member's value follows the decision on its key; array elements have no key to match.
        return names == nullptr || !topIsArray;
    };
    parsed.value = json::parse(text, keep);
    return parsed;
}
