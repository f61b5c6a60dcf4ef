// The step that makes this process fit to hold the recorder password: called
// once before the keypad opens, on the GUI thread; calling it again does
// nothing more. Each system's form is in a file of its own
// (secret_guard_posix.cpp, secret_guard_win32.cpp), chosen by the build.
//
// What the step promises is what the system offers: no core dump and no other
// unprivileged process attaching on Linux; on Windows, no crash dialog, the way
// by which a report with a dump of the process would be offered for sending.
#pragma once

// Takes effect for the rest of the process's life.
void GuardSecretsOfProcess();
