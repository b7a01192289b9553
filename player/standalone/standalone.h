// The standalone player's start-up: the show run from ROOT, with its settings and lock there.
#pragma once

// Creates the application from the whole argument list (named "Tressil"), takes the lock
// "player.lock" in ROOT (held by a running show: returns 0 at once; a lock file that no running
// show holds is taken over; one that can be neither taken nor checked: a message on standard
// error and 3), reads "settings.json" in ROOT without writing it, creates the overlay window in
// "continuous_overlay" mode and the show window otherwise, starts it on a zero-delay timer (full
// screen, or with "--windowed" anywhere in the arguments as a normal 960 x 540 window) and
// returns the event loop's code. SIGTERM, SIGINT and SIGHUP (on Windows: Ctrl+C, closing the
// console, logoff) close the window as Esc does, and the code is then 0. ROOT, when not set
// before, becomes the folder of the running executable. The lock is released on every way out.
int run_standalone(int argc, char **argv);
