// The vfhost tests, and every program they start, run on two processors
// (processor_pair.h says why): a pair chosen by the test program's process
// id, as ctest starts one program per test, so that the pairs spread over
// the machine. Held before main, before any thread is started.
#include <unistd.h>

#include "tests/support/processor_pair.h"

namespace {

[[maybe_unused]] const bool kHeldAtStart = HoldToProcessorPair(size_t(getpid()));

}  // namespace
