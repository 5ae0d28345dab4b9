// Files the ffmpeg program makes for the tests, made once for every test
// process of a run and copied from there: hundreds of tests need the same
// few clips, and each test runs in a process of its own.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

// Runs `argv`, a command that makes the file named by its last argument (or
// the files of a sequence, by their pattern), unless the same command made
// them already in this run; either way they are copied to where the command
// puts them, so a test may change its copy. Inputs named by absolute paths
// count by their content, not by the folder they are in. A command that
// fails is run again by the next test that asks for it.
CapturedRun MakeShared(const std::vector<std::string>& argv);

// The same, failing the test unless the command succeeds.
void MakeSharedOrFail(const std::vector<std::string>& argv);
