// For behaving_setup: which of its behaviours a run makes. QEL_BEHAVIOURS,
// when set, names them (comma-separated); otherwise every behaviour runs
// but those that outlive the call (child-not-waited).
#ifndef QEL_SAMPLE_BEHAVIOUR_CHOICE_H
#define QEL_SAMPLE_BEHAVIOUR_CHOICE_H

#include <stdlib.h>
#include <string.h>

#include <string>

struct Behaviour {
    const char* name;
    bool (*run)();
};

static inline bool behaviourChosen(const char* name)
{
    const char* list = getenv("QEL_BEHAVIOURS");
    if (!list || !*list)
        return strcmp(name, "child-not-waited") != 0;
    std::string padded = "," + std::string(list) + ",";
    return padded.find("," + std::string(name) + ",") != std::string::npos;
}

#endif
