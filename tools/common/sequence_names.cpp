#include "tools/common/sequence_names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "tools/common/file_identity.h"

namespace fs = std::filesystem;

bool IsSequencePattern(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  for (size_t at = slash == std::string::npos ? 0 : slash + 1; at < path.size(); ++at) {
    if (path[at] != '%') continue;
    size_t end = at + 1;
    while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))) ++end;
    if (end < path.size() && path[end] == 'd') return true;
    if (end < path.size() && path[end] == '%') at = end;  // "%%" is a plain percent sign
  }
  return false;
}

namespace {

// The folder of `path`: "." for a bare file name.
fs::path FolderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// A pattern's file name split at its number: "in_%04d.png" is "in_", 4
// digits of zero padding, ".png". "%%" is a plain percent sign.
struct SequenceNameParts {
  std::string prefix, suffix;
  size_t width = 0;
  bool hasNumber = false;
};

SequenceNameParts SplitSequenceName(const std::string& pattern) {
  SequenceNameParts parts;
  for (size_t at = 0; at < pattern.size(); ++at) {
    std::string& text = parts.hasNumber ? parts.suffix : parts.prefix;
    if (pattern[at] != '%') {
      text += pattern[at];
      continue;
    }
    size_t end = at + 1;
    while (end < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[end]))) ++end;
    if (end < pattern.size() && pattern[end] == 'd' && !parts.hasNumber) {
      parts.width = size_t(std::atoi(pattern.substr(at + 1, end - at - 1).c_str()));
      parts.hasNumber = true;
      at = end;
    } else if (end == at + 1 && end < pattern.size() && pattern[end] == '%') {
      text += '%';
      at = end;
    } else {
      text += '%';
    }
  }
  return parts;
}

bool IsWrittenNumber(const std::string& digits, size_t width) {
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // Wider than the padding, a number has no leading zero.
  if (digits.size() > std::max<size_t>(width, 1) && digits[0] == '0') return false;
  if (digits.size() < width) return false;
  return std::strtoll(digits.c_str(), nullptr, 10) <= 0x7fffffff;
}

// The number `name` has under a pattern's file name, when it has one.
bool NumberUnder(const SequenceNameParts& parts, const std::string& name, int* number) {
  if (name.size() < parts.prefix.size() + parts.suffix.size()) return false;
  if (name.compare(0, parts.prefix.size(), parts.prefix) != 0) return false;
  if (name.compare(name.size() - parts.suffix.size(), parts.suffix.size(), parts.suffix) != 0)
    return false;
  const std::string digits =
      name.substr(parts.prefix.size(), name.size() - parts.prefix.size() - parts.suffix.size());
  if (!IsWrittenNumber(digits, parts.width)) return false;
  *number = int(std::strtol(digits.c_str(), nullptr, 10));
  return true;
}

// Missing numbers between the first and the last of `numbers`: a note
// when they are allowed, else a refusal naming the first.
bool AcceptGaps(const std::string& pattern, const std::vector<int>& numbers, bool allowGaps,
                std::string* note, std::string* error) {
  note->clear();
  const int64_t missing = int64_t(numbers.back()) - numbers.front() + 1 - int64_t(numbers.size());
  if (missing == 0) return true;
  int gap = numbers.front();
  for (size_t i = 0; i < numbers.size() && numbers[i] == gap; ++i) ++gap;
  if (!allowGaps) {
    *error = SequenceFileName(pattern, gap) + ": missing from the sequence " + pattern +
             ", which goes on to " + SequenceFileName(pattern, numbers.back()) +
             " (--allow-gaps renders the files there are, each at the position of its number)";
    return false;
  }
  *note = pattern + ": " +
          (missing == 1 ? SequenceFileName(pattern, gap) + " is missing"
                        : std::to_string(missing) + " files are missing, the first " +
                              SequenceFileName(pattern, gap)) +
          "; the frames keep the positions of their numbers";
  return true;
}

}  // namespace

bool SequencePatternNames(const std::string& patternName, const std::string& name) {
  const SequenceNameParts parts = SplitSequenceName(patternName);
  if (!parts.hasNumber) return patternName == name;
  int number = 0;
  return NumberUnder(parts, name, &number);
}

std::string SequenceFileName(const std::string& pattern, int number) {
  const size_t slash = pattern.find_last_of("/\\");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const SequenceNameParts parts = SplitSequenceName(pattern.substr(nameAt));
  if (!parts.hasNumber) return pattern;
  std::string digits = std::to_string(number);  // numbers are not negative
  if (digits.size() < parts.width) digits.insert(0, parts.width - digits.size(), '0');
  return pattern.substr(0, nameAt) + parts.prefix + digits + parts.suffix;
}

std::vector<int> SequenceNumbersPresent(const std::string& pattern) {
  const SequenceNameParts parts = SplitSequenceName(fs::path(pattern).filename().string());
  std::vector<int> numbers;
  if (!parts.hasNumber) return numbers;
  std::error_code code;
  for (fs::directory_iterator it(FolderOf(pattern), code), end; !code && it != end;
       it.increment(code)) {
    int number = 0;
    if (NumberUnder(parts, it->path().filename().string(), &number)) numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The files of a sequence are found in its folder, not by trying numbers:
// its first number is the lowest there is (a film scan's plate may start at
// 1001), and a missing file between the first and the last is known before
// anything is rendered.
bool SelectSequenceFiles(const std::string& pattern, const std::vector<int>& present,
                         const SequenceSelection& selection, SequenceFiles* files,
                         std::string* error) {
  if (present.empty()) {
    const std::string folder = fs::path(pattern).parent_path().string();
    *error = pattern + ": no file of the sequence (none in " + (folder.empty() ? "." : folder) +
             " is named like it)";
    return false;
  }
  const int first = selection.startNumber >= 0 ? selection.startNumber : present.front();
  if (!std::binary_search(present.begin(), present.end(), first)) {
    *error = SequenceFileName(pattern, first) +
             ": no such file (the sequence's first, by --start-number " + std::to_string(first) +
             ")";
    return false;
  }
  files->firstNumber = first;
  files->frameCount = int64_t(present.back()) - first + 1;
  std::vector<int>& numbers = files->numbers;
  numbers.clear();
  for (int number : present) {
    const int64_t position = int64_t(number) - first;
    if (position >= selection.rangeFirst && position < selection.rangeEnd)
      numbers.push_back(number);
  }
  if (numbers.empty()) {
    *error = pattern + ": no file of the sequence at positions " +
             std::to_string(selection.rangeFirst) + " to " +
             std::to_string(selection.rangeEnd - 1) + " (its files are at 0 to " +
             std::to_string(files->frameCount - 1) + ")";
    return false;
  }
  return AcceptGaps(pattern, numbers, selection.allowGaps, &files->gapNote, error);
}

// --- names that clash ---

namespace {

// The files that exist under a sequence pattern's names.
std::vector<std::string> FilesOfSequence(const std::string& pattern) {
  std::vector<std::string> files;
  const std::string patternName = fs::path(pattern).filename().string();
  std::error_code code;
  for (fs::directory_iterator it(FolderOf(pattern), code), end; !code && it != end;
       it.increment(code))
    if (SequencePatternNames(patternName, it->path().filename().string()))
      files.push_back(it->path().string());
  return files;
}

// The files a sequence pattern names: those that exist, by identity (so
// other spellings and links count), and any other name its pattern has in
// its folder. The folder is listed once and the identities kept in a set, so
// comparing with a long sequence costs a lookup per file, not a comparison
// of every pair.
class SequenceNames {
 public:
  explicit SequenceNames(const std::string& pattern)
      : folder_(FolderOf(pattern).string()), patternName_(fs::path(pattern).filename().string()) {
    for (const std::string& member : FilesOfSequence(pattern))
      if (const std::optional<FileIdentity> identity = IdentityOf(member))
        existing_.insert(*identity);
  }

  // Whether `file` is one of them.
  bool Name(const std::string& file) const {
    const std::optional<FileIdentity> identity = IdentityOf(file);
    if (identity && existing_.count(*identity)) return true;
    return SequencePatternNames(patternName_, fs::path(file).filename().string()) &&
           SameFile(folder_, FolderOf(file).string());
  }

 private:
  std::string folder_;
  std::string patternName_;
  std::set<FileIdentity> existing_;
};

// Whether two sequence patterns name a common file: an existing file of
// one that the other names.
bool SequencesOverlap(const std::string& a, const std::string& b) {
  if (SameFile(a, b)) return true;
  const SequenceNames namesOfB(b);
  for (const std::string& member : FilesOfSequence(a))
    if (namesOfB.Name(member)) return true;
  return false;
}

// Whether two names, either a sequence pattern, can name the same file.
bool NamesOverlap(const std::string& a, const std::string& b) {
  const bool aSequence = IsSequencePattern(a), bSequence = IsSequencePattern(b);
  if (!aSequence && !bSequence) return SameFile(a, b);
  if (!aSequence) return SequenceNames(b).Name(a);
  if (!bSequence) return SequenceNames(a).Name(b);
  return SequencesOverlap(a, b);
}

}  // namespace

std::string OutputClash(const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].empty()) continue;
    for (const std::string& input : inputs)
      if (!input.empty() && NamesOverlap(input, outputs[i]))
        return "the output " + outputs[i] + " would replace the input " + input;
    for (size_t j = 0; j < i; ++j)
      if (!outputs[j].empty() && NamesOverlap(outputs[j], outputs[i]))
        return outputs[i] + " is named for two outputs (" + outputs[j] + ")";
  }
  return "";
}
