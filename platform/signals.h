// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP): caught
// into a flag that the main loop reads, so that the exit writes still run.
#pragma once

namespace plat {

// Catches the quit signals from now on. A signal the process was started
// with ignored (as under nohup) stays ignored.
void catch_quit_signals();
// Gives the signals back to what they did before catch_quit_signals (the
// program itself keeps them caught to its end).
void release_quit_signals();
// The first quit signal caught since the last call, 0 when none; the next
// call gives 0 until another one comes.
int take_quit_signal();
// "SIGTERM", "SIGINT", "SIGHUP", or "signal N" for another number.
const char *signal_name(int signal);

} // namespace plat
