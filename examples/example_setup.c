/* The example installer's secondary setup library. A real one would
 * install something; this one writes the path the stub handed it into
 * example-setup.txt, in the same directory as that path (the package's
 * directory), so that one can see that it ran and what it was given.
 * It returns 0 when it worked and 1603 (ERROR_INSTALL_FAILURE) when it
 * did not: the package's exit status, for a deployment tool to read. */
#include <stdio.h>
#include <string.h>

#define SETUP_SUCCEEDED 0
#define SETUP_FAILED 1603

#if defined(_WIN32)
#define SETUP_EXPORT /* exported by example_setup.def, by this name alone */
#define SETUP_CALL __stdcall
#define PATH_SEPARATORS "\\/"
#else
#define SETUP_EXPORT __attribute__((visibility("default")))
#define SETUP_CALL
#define PATH_SEPARATORS "/"
#endif

/* The entry the stub calls: one path of at most 255 characters. */
SETUP_EXPORT int SETUP_CALL Setup(char *handOverPath)
{
    char report[512];
    size_t directory = 0;
    for (size_t i = 0; handOverPath[i]; i++)
        if (strchr(PATH_SEPARATORS, handOverPath[i]))
            directory = i + 1;
    snprintf(report, sizeof report, "%.*sexample-setup.txt", (int)directory, handOverPath);
    FILE *file = fopen(report, "w");
    if (!file)
        return SETUP_FAILED;
    fprintf(file, "Setup received: %s\n", handOverPath);
    return fclose(file) == 0 ? SETUP_SUCCEEDED : SETUP_FAILED;
}
