// The launcher's start-up sequence, from the command line to the end of the show.
#pragma once

// Runs the packaged program and returns its exit code: 0 the show ended or another instance
// runs or the self-test passed; 1 the video is missing or the self-test failed; 2 a usage
// error; 3 the state folder or settings file can't be prepared; otherwise the event loop's code.
int run_launcher(int argc, char **argv);
