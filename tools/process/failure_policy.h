// How vfhost ends when memory runs out: one line, exit status 1, no output
// left, whether the failure reaches a caller or not. The policy takes hold
// before the program's statics are made (policy_order.h).
#pragma once

// The line for memory that ran out, written without taking any.
void SayOutOfMemory();
