// Whole decimal numbers as people type them on a command line: an optional
// sign, then digits. A leading zero means nothing (never octal) and no
// other base is read.
#pragma once

#include <cstdint>
#include <string>

// `text` as a sign ('+', '-' or none) and its digits without leading zeros
// ("0" for zero); false when it is not a whole decimal number.
bool SplitDecimal(const std::string& text, std::string* sign, std::string* digits);

enum class DecimalParse { kOk, kNotDecimal, kOutOfRange };
// `text` as a number from `minimum` to `maximum`; `value` is set only when
// the text is one.
DecimalParse ParseDecimal(const std::string& text, int64_t minimum, int64_t maximum,
                          int64_t* value);
