// The launcher's start-up sequence, from the command line to the end of the show.
#pragma once

// Runs the packaged program and returns its exit code: 0 the show ended (by Esc or a stop
// signal) or another instance runs or the self-test passed; 1 the video is missing or the
// self-test failed or was interrupted; 2 a usage error (also a report path that is the show
// video or its own snapshot); 3 the state folder, the settings file or the lock can't be
// prepared; otherwise the event loop's code.
int run_launcher(int argc, char **argv);

// run_launcher() for an entry point: an exception that escapes it is reported on standard error
// and gives exit code 70.
int launcher_main(int argc, char **argv);
