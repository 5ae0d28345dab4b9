// vfhost's command line: its commands and options (CLI11), read into the
// arguments of the command given, which then runs.
#pragma once

// Reads the command line and runs its command; the exit status.
int RunCommandLine(int argc, char** argv);
