// The build's progress line; see progress_line.h.
#include "tools/qelpack/progress_line.h"

#include <stdio.h>
#include <unistd.h>

int progressWanted(void)
{
    return isatty(fileno(stderr));
}

void showProgress(void* context, uint64_t done, uint64_t total)
{
    ProgressLine* line = (ProgressLine*)context;
    if (std::chrono::steady_clock::now() - line->started < std::chrono::seconds(1))
        return;
    int percent = total ? (int)(done * 100 / total) : 100;
    if (percent == line->shown)
        return;
    line->shown = percent;
    fprintf(stderr, "\rqelpack: encoding the library, %d%%", percent);
    fflush(stderr);
}

void endProgress(ProgressLine* line)
{
    if (line->shown >= 0)
        fprintf(stderr, "\r%40s\r", "");
    line->shown = -1;
}
