// The line that shows, on a terminal, how much of the library a build has
// encoded: nothing during its first second, then the percentage, rewritten
// in place on standard error and wiped when the build ends.
#ifndef QEL_PROGRESS_LINE_H
#define QEL_PROGRESS_LINE_H

#include <stdint.h>

#include <chrono>

struct ProgressLine {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    int shown = -1;          // the percentage on the line, -1 while none is
};

// 1 when standard error is a terminal, where the line is worth showing.
int progressWanted(void);

// The encoder's progress callback; `context` is a ProgressLine.
void showProgress(void* context, uint64_t done, uint64_t total);

// Wipes the line, if one was shown.
void endProgress(ProgressLine* line);

#endif
