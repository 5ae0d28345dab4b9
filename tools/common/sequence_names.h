// Picture sequences, named by a pattern with a frame number ("in_%04d.png"),
// and which names a command may write: none that would replace a file it
// reads or another of its outputs, whether by the same name, another
// spelling, a link or a pattern that names it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A file name with a frame number pattern ("in_%04d.png", "%d") names a
// picture sequence.
bool IsSequencePattern(const std::string& path);
// Whether a sequence pattern's file name (no folder: "in_%04d.png") names
// the file name `name` for some frame number, as the number is written:
// zero-padded to the pattern's width.
bool SequencePatternNames(const std::string& patternName, const std::string& name);
// The file name of number `number` of a sequence pattern.
std::string SequenceFileName(const std::string& pattern, int number);
// The numbers of the files in a sequence pattern's folder that it names,
// ascending.
std::vector<int> SequenceNumbersPresent(const std::string& pattern);

// The highest number a sequence's file may have: libav's picture sequence
// reader and writer number them in 32 bits.
constexpr int64_t kLastSequenceNumber = 0x7fffffff;

// What a sequence pattern's folder holds of it.
struct SequenceListing {
  std::vector<int> numbers;     // of the files with data, ascending
  std::vector<int> empty;       // of the empty (0-byte) files, ascending
  int64_t firstPastLimit = -1;  // the lowest number past kLastSequenceNumber, or -1
  std::string pastLimitName;    // that file's name
};
SequenceListing ListSequence(const std::string& pattern);

// Which files of an input sequence to read.
struct SequenceSelection {
  int startNumber = -1;  // the number at position 0; -1: the lowest there is
  // The positions of the frames to read: first to end - 1.
  int64_t rangeFirst = 0;
  int64_t rangeEnd = INT64_MAX;
  // Numbers missing between the first and the last file read are allowed
  // (each file keeps the position of its number); else refused.
  bool allowGaps = false;
};
struct SequenceFiles {
  int firstNumber = 0;       // the number at position 0
  int64_t frameCount = 0;    // positions from the first number to the last file's
  std::vector<int> numbers;  // the files to read, ascending
  std::string gapNote;       // what is missing, when gaps are allowed and there are some
};
// The files of `pattern` to read, out of the numbers `present` (ascending,
// as SequenceNumbersPresent gives them); false with a reason naming the
// file or the folder.
bool SelectSequenceFiles(const std::string& pattern, const std::vector<int>& present,
                         const SequenceSelection& selection, SequenceFiles* files,
                         std::string* error);
// The same from a listing: an empty file among those selected is refused
// by name, or with gaps allowed left out as a gap and noted; a file
// numbered past the limit is refused.
bool SelectListedSequenceFiles(const std::string& pattern, const SequenceListing& listing,
                               const SequenceSelection& selection, SequenceFiles* files,
                               std::string* error);

// Every file a command writes must be neither a file it reads nor another of
// its outputs: the write would destroy what the command depends on. Empty
// names (options not given) are skipped; a sequence pattern stands for every
// file it names, so "in_%d.png" and "in_%01d.png" clash. The reason, or
// empty when nothing clashes.
std::string OutputClash(const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs);
