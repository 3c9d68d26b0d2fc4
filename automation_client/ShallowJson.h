#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Parses a JSON text keeping only what the client reads of it: the top level.
// What is nested inside a top-level member is dropped as it is parsed (the
// member stays, emptied), so that an answer or a command of many megabytes
// costs about its own size, not the many times more a whole tree of values
// would take. Errors are the library's exceptions, as from a full parse.
class ShallowJson {
  public:
    struct Parsed {
        nlohmann::json value;
        // The text is an object with at least one member, kept or not.
        bool hasMembers = false;
    };

    // Every top-level member and array element, without their contents.
    static Parsed parse(const std::string& text);
    // Only the named top-level members of an object (with their contents one
    // level down dropped as above); an array keeps no element.
    static Parsed parseMembers(const std::string& text, const std::vector<std::string>& names);

  private:
    static Parsed parseKeeping(const std::string& text, const std::vector<std::string>* names);
};
