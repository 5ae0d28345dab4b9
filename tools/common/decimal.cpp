/*
 * Reads whole decimal numbers as a command line gives them. SplitDecimal checks the text and
 * strips its sign and leading zeros. ParseDecimal builds the value from those digits, checking for
 * overflow at every digit before it tests the caller's range.
 */
#include "tools/common/decimal.h"

#include <limits>

bool SplitDecimal(const std::string& text, std::string* sign, std::string* digits) {
  const size_t signs = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // A lone sign or empty text fails here, as does any character past the sign that is not a digit.
  if (signs == text.size() || text.find_first_not_of("0123456789", signs) != std::string::npos)
    return false;
  const size_t firstNonZero = text.find_first_not_of('0', signs);
  *sign = text.substr(0, signs);
  *digits = firstNonZero == std::string::npos ? "0" : text.substr(firstNonZero);
  return true;
}

DecimalParse ParseDecimal(const std::string& text, int64_t minimum, int64_t maximum,
                          int64_t* value) {
  std::string sign, digits;
  if (!SplitDecimal(text, &sign, &digits)) return DecimalParse::kNotDecimal;
  // Accumulated towards the negative side, which holds one number more.
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  int64_t negative = 0;
  for (char digit : digits) {
    const int64_t next = digit - '0';
    // (kLowest + next) / 10 rounds toward zero, which is up for a negative number, so it is the
    // least value `negative` may hold for this step to stay at or above kLowest.
    if (negative < (kLowest + next) / 10) return DecimalParse::kOutOfRange;
    negative = negative * 10 - next;
  }
  // Only a minus sign may keep kLowest, whose positive has no int64.
  if (sign != "-" && negative == kLowest) return DecimalParse::kOutOfRange;
  const int64_t parsed = sign == "-" ? negative : -negative;
  if (parsed < minimum || parsed > maximum) return DecimalParse::kOutOfRange;
  *value = parsed;
  return DecimalParse::kOk;
}
