#include "TextNumbers.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string_view>

std::vector<std::string> TextNumbers::split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    // Empty pieces between separators are kept: "a,,b" gives three pieces, while empty text gives
    // none.
    while (std::getline(stream, piece, separator)) {
        pieces.push_back(piece);
    }
    return pieces;
}

std::optional<int32_t> TextNumbers::toInt32(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // reject a good number.
    errno = 0;
    long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::optional<uint32_t> TextNumbers::toUInt32(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(begin, &end, 10);
    // The lower bound lets negatives wrap: "-1" becomes 4294967295, while "-4294967296" is
    // refused.
    if (end == begin || errno == ERANGE || value > std::numeric_limits<uint32_t>::max() ||
        value < -static_cast<long long>(std::numeric_limits<uint32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<std::string> TextNumbers::binaryAsDecimal(const std::string& text) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'b' && text[1] != 'B')) {
        return std::nullopt;
    }
    const std::string_view digits = std::string_view(text).substr(2);
    if (digits.find_first_not_of("01") != std::string_view::npos) {
        return std::nullopt;
    }
    // Decimal digits, least significant first: doubled and the next bit
    // added for each binary digit, so no width limits the value.
    std::string decimal = "0";
    // For "0b101" the value goes 0, 1, 2, 5. The carry never exceeds 1, since 9 * 2 + 1 is 19.
    for (char bit : digits) {
        int carry = bit - '0';
        for (char& d : decimal) {
            const int v = (d - '0') * 2 + carry;
            d = static_cast<char>('0' + v % 10);
            carry = v / 10;
        }
        if (carry > 0) {
            decimal += static_cast<char>('0' + carry);
        }
    }
    return std::string(decimal.rbegin(), decimal.rend());
}
