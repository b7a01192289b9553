// What both entry points do around their start-up sequence.
#pragma once

// Runs `run(argc, argv)` and returns its exit code. An exception that escapes it is reported on
// standard error as "<program>: unexpected error: ..." and gives exit code 70.
int run_guarded(const char *program, int (*run)(int, char **), int argc, char **argv);
