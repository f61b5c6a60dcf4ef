// The subcommands of bootkiv-cli. Each takes the arguments after its own name
// and returns the process's exit code: 0 done, 1 the job failed, 2 a usage error.
#pragma once

int ConsoleMain(int argc, char** argv);
int InspectMain(int argc, char** argv);
int PackMain(int argc, char** argv);

// The recorder jobs: one session each, over the network or a serial port.
int ListMain(int argc, char** argv);
int EraseMain(int argc, char** argv);
int BootMain(int argc, char** argv);
int ResetMain(int argc, char** argv);
int WriteMain(int argc, char** argv);
