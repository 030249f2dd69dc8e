// Hexadecimal digits and the percent escapes of URLs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace downwrite {

// The value of a hexadecimal digit, or -1 for any other character.
int hex_digit_value(char c);

// The value of a digit of a numeric character reference: decimal, or
// hexadecimal when `hex`; -1 for any other character.
int digit_value(char c, bool hex);

// Percent escapes decoded; a "%" not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view text);
// The same over the `size` bytes at `text`, in place (the decoded text is
// never longer); returns its size.
std::size_t percent_decode_in_place(char* text, std::size_t size);

}  // namespace downwrite
