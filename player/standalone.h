// The standalone player's start-up: the show run from ROOT, with its settings and lock there.
#pragma once

// Creates the application from the whole argument list (named "Tressil"), takes the lock
// "player.lock" in ROOT (held by another instance: returns 0 at once), reads "settings.json"
// in ROOT without writing it, creates the overlay window in "continuous_overlay" mode and the
// show window otherwise, starts it on a zero-delay timer (full screen, or with "--windowed"
// anywhere in the arguments as a normal 960 x 540 window) and returns the event loop's code.
// ROOT, when not set before, becomes the folder of the running executable. The lock is released
// on every way out.
int run_standalone(int argc, char **argv);
