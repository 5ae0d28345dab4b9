#include "tools/common/sequence_names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iterator>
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

// Numbers as the pattern writes them, past the limit too (such a file is
// named like the sequence, and refused rather than passed over).
bool IsWrittenNumber(const std::string& digits, size_t width) {
  if (digits.empty() || digits.size() > 18) return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // Wider than the padding, a number has no leading zero.
  if (digits.size() > std::max<size_t>(width, 1) && digits[0] == '0') return false;
  return digits.size() >= width;
}

// `name` in the folder of `pattern`, spelled as the pattern spells it.
std::string InFolderOf(const std::string& pattern, const std::string& name) {
  const size_t slash = pattern.find_last_of("/\\");
  return slash == std::string::npos ? name : pattern.substr(0, slash + 1) + name;
}

// The number `name` has under a pattern's file name, when it has one.
bool NumberUnder(const SequenceNameParts& parts, const std::string& name, int64_t* number) {
  if (name.size() < parts.prefix.size() + parts.suffix.size()) return false;
  if (name.compare(0, parts.prefix.size(), parts.prefix) != 0) return false;
  if (name.compare(name.size() - parts.suffix.size(), parts.suffix.size(), parts.suffix) != 0)
    return false;
  const std::string digits =
      name.substr(parts.prefix.size(), name.size() - parts.prefix.size() - parts.suffix.size());
  if (!IsWrittenNumber(digits, parts.width)) return false;
  *number = std::strtoll(digits.c_str(), nullptr, 10);
  return true;
}

// The files missing between the first and the last of `numbers`, those
// there but empty among them: "in_2.png is missing", "2 files are missing,
// the first in_1.png"; empty when none.
std::string CountedFiles(const std::string& pattern, const std::vector<int>& files,
                         const char* what) {
  if (files.empty()) return "";
  if (files.size() == 1) return SequenceFileName(pattern, files[0]) + " is " + what;
  return std::to_string(files.size()) + " files are " + what + ", the first " +
         SequenceFileName(pattern, files[0]);
}

// Missing numbers between the first and the last of `numbers`, and the
// empty files `empty` among those selected: a note when gaps are allowed,
// else a refusal naming the first.
bool AcceptGaps(const std::string& pattern, const std::vector<int>& numbers,
                const std::vector<int>& empty, bool allowGaps, std::string* note,
                std::string* error) {
  note->clear();
  // The numbers there are between the first and the last, empty or not,
  // and the first missing one.
  std::vector<int> there;
  std::merge(numbers.begin(), numbers.end(), empty.begin(), empty.end(), std::back_inserter(there));
  there.erase(std::remove_if(
                  there.begin(), there.end(),
                  [&](int number) { return number < numbers.front() || number > numbers.back(); }),
              there.end());
  const int64_t missing = int64_t(numbers.back()) - numbers.front() + 1 - int64_t(there.size());
  if (missing == 0 && empty.empty()) return true;
  int64_t absent = numbers.front();
  for (size_t i = 0; i < there.size() && there[i] == absent; ++i) ++absent;
  const bool emptyFirst = !empty.empty() && (missing == 0 || empty.front() < absent);
  if (!allowGaps) {
    const int first = emptyFirst ? empty.front() : int(absent);
    *error = SequenceFileName(pattern, first) +
             (emptyFirst ? ": empty (0 bytes), in the sequence " : ": missing from the sequence ") +
             pattern + ", which goes on to " + SequenceFileName(pattern, numbers.back()) +
             " (--allow-gaps renders the files there are, each at the position of its number)";
    return false;
  }
  std::string said = missing == 1  ? SequenceFileName(pattern, int(absent)) + " is missing"
                     : missing > 1 ? std::to_string(missing) + " files are missing, the first " +
                                         SequenceFileName(pattern, int(absent))
                                   : "";
  const std::string emptied = CountedFiles(pattern, empty, "empty (0 bytes) and left out");
  if (!emptied.empty()) said += (said.empty() ? "" : " and ") + emptied;
  *note = pattern + ": " + said + "; the frames keep the positions of their numbers";
  return true;
}

}  // namespace

bool SequencePatternNames(const std::string& patternName, const std::string& name) {
  const SequenceNameParts parts = SplitSequenceName(patternName);
  if (!parts.hasNumber) return patternName == name;
  int64_t number = 0;
  return NumberUnder(parts, name, &number) && number <= kLastSequenceNumber;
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

SequenceListing ListSequence(const std::string& pattern) {
  const SequenceNameParts parts = SplitSequenceName(fs::path(pattern).filename().string());
  SequenceListing listing;
  if (!parts.hasNumber) return listing;
  std::error_code code;
  for (fs::directory_iterator it(FolderOf(pattern), code), end; !code && it != end;
       it.increment(code)) {
    int64_t number = 0;
    if (!NumberUnder(parts, it->path().filename().string(), &number)) continue;
    if (number > kLastSequenceNumber) {
      if (listing.firstPastLimit < 0 || number < listing.firstPastLimit) {
        listing.firstPastLimit = number;
        listing.pastLimitName = InFolderOf(pattern, it->path().filename().string());
      }
      continue;
    }
    std::error_code sizeCode;
    const bool empty = it->is_regular_file(sizeCode) && it->file_size(sizeCode) == 0 && !sizeCode;
    (empty ? listing.empty : listing.numbers).push_back(int(number));
  }
  std::sort(listing.numbers.begin(), listing.numbers.end());
  std::sort(listing.empty.begin(), listing.empty.end());
  return listing;
}

std::vector<int> SequenceNumbersPresent(const std::string& pattern) {
  const SequenceListing listing = ListSequence(pattern);
  std::vector<int> numbers;
  std::merge(listing.numbers.begin(), listing.numbers.end(), listing.empty.begin(),
             listing.empty.end(), std::back_inserter(numbers));
  return numbers;
}

// The files of a sequence are found in its folder, not by trying numbers:
// its first number is the lowest there is (a film scan's plate may start at
// 1001), and a missing file between the first and the last is known before
// anything is rendered.
bool SelectSequenceFiles(const std::string& pattern, const std::vector<int>& present,
                         const SequenceSelection& selection, SequenceFiles* files,
                         std::string* error) {
  SequenceListing listing;
  listing.numbers = present;
  return SelectListedSequenceFiles(pattern, listing, selection, files, error);
}

namespace {

std::string PastLimit(const SequenceListing& listing) {
  return listing.pastLimitName + ": numbered past " + std::to_string(kLastSequenceNumber) +
         ", the highest number a file of a sequence may have";
}

// The numbers of `numbers` at the positions selected from `first` on.
std::vector<int> AtPositions(const std::vector<int>& numbers, int first,
                             const SequenceSelection& selection) {
  std::vector<int> kept;
  for (int number : numbers) {
    const int64_t position = int64_t(number) - first;
    if (position >= selection.rangeFirst && position < selection.rangeEnd) kept.push_back(number);
  }
  return kept;
}

}  // namespace

bool SelectListedSequenceFiles(const std::string& pattern, const SequenceListing& listing,
                               const SequenceSelection& selection, SequenceFiles* files,
                               std::string* error) {
  std::vector<int> all;
  std::merge(listing.numbers.begin(), listing.numbers.end(), listing.empty.begin(),
             listing.empty.end(), std::back_inserter(all));
  if (all.empty()) {
    const std::string folder = fs::path(pattern).parent_path().string();
    *error = listing.firstPastLimit >= 0
                 ? PastLimit(listing)
                 : pattern + ": no file of the sequence (none in " +
                       (folder.empty() ? "." : folder) + " is named like it)";
    return false;
  }
  const int first = selection.startNumber >= 0 ? selection.startNumber : all.front();
  if (!std::binary_search(all.begin(), all.end(), first)) {
    *error = SequenceFileName(pattern, first) +
             ": no such file (the sequence's first, by --start-number " + std::to_string(first) +
             ")";
    return false;
  }
  // Files past the limit cannot be read: refused where they would be.
  if (listing.firstPastLimit >= 0 && listing.firstPastLimit - first < selection.rangeEnd) {
    *error = PastLimit(listing);
    return false;
  }
  files->firstNumber = first;
  files->frameCount = int64_t(all.back()) - first + 1;
  files->numbers = AtPositions(listing.numbers, first, selection);
  const std::vector<int> empty = AtPositions(listing.empty, first, selection);
  if (files->numbers.empty()) {
    *error = !empty.empty()
                 ? SequenceFileName(pattern, empty.front()) +
                       ": empty (0 bytes), as is every file of the sequence " + pattern +
                       " selected"
                 : pattern + ": no file of the sequence at positions " +
                       std::to_string(selection.rangeFirst) + " to " +
                       std::to_string(selection.rangeEnd - 1) + " (its files are at 0 to " +
                       std::to_string(files->frameCount - 1) + ")";
    return false;
  }
  return AcceptGaps(pattern, files->numbers, empty, selection.allowGaps, &files->gapNote, error);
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
