// Whether two names lead to one file: output names are checked against
// the inputs and against each other before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Whether `a` and `b` name the same file: the same file identity (device
// and inode, so links count) when both exist, else the same path once
// symbolic links and "." / ".." are resolved.
bool SameFile(const std::string& a, const std::string& b);

// What every name of one file shares, links included: the device (volume)
// and the file's number on it. Comparing identities in a set finds the
// shared files of two long lists without comparing every pair.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t number = 0;
  bool operator<(const FileIdentity& other) const {
    return device != other.device ? device < other.device : number < other.number;
  }
};

// The identity of the existing file `path`; nullopt when it cannot be read.
std::optional<FileIdentity> IdentityOf(const std::string& path);
