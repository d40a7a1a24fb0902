// For the tests that run behaving_setup: its log (behaviour.log, a line
// "NAME ok" or "NAME failed: ..." for each behaviour) read back, compared
// between a plain loader's run and a stub's, and printed as a table.
#ifndef QEL_TESTS_BEHAVIOUR_LOG_H
#define QEL_TESTS_BEHAVIOUR_LOG_H

#include <map>
#include <string>
#include <vector>

typedef std::map<std::string, std::string> Outcomes;   // behaviour -> "ok" or "failed: ..."

// The lines of the log at `log`, by behaviour.
Outcomes outcomesIn(const std::string& log);

// Every behaviour of the plain loader's run went well, and the stub's run
// agrees with it, but for those in `byDesign`, which must fail under the
// stub. Adds a test failure for each difference; `what` names the run.
void expectSameAsPlain(const Outcomes& plain, const Outcomes& stub, const std::string& what,
                       const std::vector<std::string>& byDesign = {});

// Prints the runs side by side, a behaviour a row, under `host`.
void printTable(const std::string& host, const std::vector<std::string>& columns, const std::vector<Outcomes>& runs);

#endif
