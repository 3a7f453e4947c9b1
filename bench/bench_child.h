// What the benchmarks share beside the raw client: a steady clock, and the
// large-message run in a child process of its own, so its peak memory is
// measured alone.
#pragma once

// Seconds on a steady clock.
double Now();
// Runs "self --big port"; the child prints its seconds on standard output.
// False when it could not run or failed; else its time and peak resident
// memory in KiB.
bool RunBig(const char* self, int port, long* rssKiB, double* seconds);
