// A command-line tool's entry, the same on every host. The host's own
// entry (program_entry.cpp, program_entry_win32.cpp) calls it with the
// arguments in UTF-8 and standard output ready for UTF-8 text.
#ifndef QEL_PROGRAM_ENTRY_H
#define QEL_PROGRAM_ENTRY_H

// Defined by the tool; returns its exit status.
int runProgram(int argc, char** argv);

#endif
