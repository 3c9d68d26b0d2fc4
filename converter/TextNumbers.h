#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Number and list reading for option values, with the conventions of the
// standard string-to-number conversions: leading white space and a sign are
// allowed and reading stops at the first character that is not a digit.
class TextNumbers {
  public:
    // Splits at every separator; a trailing separator adds no empty piece.
    static std::vector<std::string> split(const std::string& text, char separator);
    // A decimal int; empty when the text does not begin with a number or
    // the number does not fit 32 bits.
    static std::optional<int32_t> toInt32(const std::string& text);
    // An unsigned decimal number that fits 32 bits; a leading minus sign
    // wraps as the standard conversion does.
    static std::optional<uint32_t> toUInt32(const std::string& text);
    // "0b" or "0B" followed by binary digits, written as the same number in
    // decimal (exactly, however long); empty for any other text.
    static std::optional<std::string> binaryAsDecimal(const std::string& text);
};
