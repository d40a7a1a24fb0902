// Making a test's Wine prefix; see wine_prefix.h.
#include "tests/support/wine_prefix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>

#include "tests/support/test_support.h"

const char WINE64[] = "/usr/lib/wine/wine64";
static const char WINESERVER[] = "/usr/lib/wine/wineserver";

static const char RELAY_EXCLUDE[] =
    "ntdll.*;kernelbase.*;win32u.*;ucrtbase.*;rpcrt4.*;combase.*;msvcrt.getc;msvcrt.putc";

static std::string nameOf(const std::string& assignment)
{
    return assignment.substr(0, assignment.find('='));
}

// A server this process keeps up: its prefix's variables, and the server's
// process, found through the lock it holds.
struct HeldServer {
    std::vector<std::string> variables;
    std::string prefix;
    pid_t pid;
};

static void endHeldServers();

static std::vector<HeldServer>& heldServers()
{
    static std::vector<HeldServer> held;
    return held;
}

static std::string valueOf(const std::vector<std::string>& variables, const std::string& name)
{
    for (const std::string& assignment : variables)
        if (nameOf(assignment) == name)
            return assignment.substr(name.size() + 1);
    return "";
}

// The directory where the prefix's server keeps its socket and lock. Wine
// names it after the prefix directory's device and inode; Debian's Wine puts
// it under /run/user/UID/wine when that exists, else in a private directory
// of TMPDIR (or /tmp) whose name the prefix's "wineserver" file holds;
// upstream Wine uses /tmp/.wine-UID.
static std::string serverDirectory(const std::string& prefix, const std::vector<std::string>& variables)
{
    struct stat about;
    if (stat(prefix.c_str(), &about) != 0)
        return "";
    char leaf[64];
    snprintf(leaf, sizeof leaf, "server-%llx-%llx", (unsigned long long)about.st_dev,
             (unsigned long long)about.st_ino);
    std::string runDirectory = "/run/user/" + std::to_string(getuid());
    std::string named = readText(prefix + "/wineserver");
    if (access(runDirectory.c_str(), F_OK) == 0)
        return runDirectory + "/wine/" + leaf;
    if (!named.empty()) {
        std::string temporary = valueOf(variables, "TMPDIR");
        if (temporary.empty() && getenv("TMPDIR"))
            temporary = getenv("TMPDIR");
        return (temporary.empty() ? std::string("/tmp") : temporary) + "/" + named.substr(0, named.find('\n')) + "/" +
               leaf;
    }
    return "/tmp/.wine-" + std::to_string(getuid()) + "/" + leaf;
}

// The process holding the lock in the server directory; 0 when none does.
static pid_t serverProcess(const std::string& directory)
{
    std::string lock = directory + "/lock";
    int descriptor = open(lock.c_str(), O_RDWR);
    if (descriptor < 0)
        return 0;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_len = 1;
    pid_t owner = fcntl(descriptor, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK ? probe.l_pid : 0;
    close(descriptor);
    return owner;
}

// True while the server at `directory` takes new programs: on its way out
// (wineserver -k) it closes its socket at once, though its process stays a
// while longer. The probe's connection, closed at once, is to the server a
// program that never started, which it drops.
static bool serverListens(const std::string& directory)
{
    std::string path = directory + "/socket";
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return true;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    bool listens = descriptor >= 0 && connect(descriptor, (struct sockaddr*)&address, sizeof address) == 0;
    if (descriptor >= 0)
        close(descriptor);
    return listens;
}

static std::string serverLog(const std::string& prefix)
{
    return prefix + "/server-errors.log";
}

// Ends the prefix's server and waits until it has.
static void endServer(const std::vector<std::string>& variables)
{
    runProcess({WINESERVER, "-k"}, variables);
    runProcess({WINESERVER, "-w"}, variables);
}

// The server this process holds for `prefix`; null when none.
static HeldServer* heldFor(const std::string& prefix)
{
    for (HeldServer& held : heldServers())
        if (held.prefix == prefix)
            return &held;
    return nullptr;
}

// Debian's wineserver script starts the server with -p0, so it ends the
// moment its last program does; a program started just then can reach a
// server on its way out and die before its first instruction ("wine client
// error:0: recvmsg: Connection reset by peer"). This process keeps one
// server of the prefix up instead (a later -p overrides the script's), and
// ends it when the process exits. A server that already holds the prefix (one
// on its way out, or one an earlier process left) would make -p fail and
// leave the runs to it, so that one is ended first. The server's own
// messages (protocol errors, say) go to a log in the prefix: a program whose
// server ends under it, however it ends, ends too, without a word on
// standard error (status 1 while it starts, 0 while it waits on the server).
static void holdWineServer(const std::string& prefix, const std::vector<std::string>& variables)
{
    for (const HeldServer& held : heldServers())
        if (held.variables == variables)
            return;
    static bool registered = false;
    if (!registered)
        atexit(endHeldServers);
    registered = true;
    std::string command = "exec \"$0\" -p 2>>\"$1\"";
    ProcessResult started;
    for (int attempt = 0; attempt < 3; attempt++) {
        started = runProcess({"/bin/sh", "-c", command, WINESERVER, serverLog(prefix)}, variables);
        if (started.status == 0)
            break;
        endServer(variables);
    }
    pid_t pid = serverProcess(serverDirectory(prefix, variables));
    if (started.status != 0 || pid == 0)
        fprintf(stderr, "could not start a wineserver of its own for %s (status %d): %s\n", prefix.c_str(),
                started.status, readText(serverLog(prefix)).c_str());
    heldServers().push_back({variables, prefix, pid});
}

// Empty while the held server still serves its prefix; else what became of
// it.
static std::string goneNote(const HeldServer& held)
{
    std::string directory = serverDirectory(held.prefix, held.variables);
    if (held.pid != 0 && serverProcess(directory) == held.pid && kill(held.pid, 0) == 0 && serverListens(directory))
        return "";
    return "\n[the wineserver held for " + held.prefix + " (process " + std::to_string(held.pid) +
           ") no longer takes programs: it was ended, or is ending; its messages: " + readText(serverLog(held.prefix)) +
           "]\n";
}

// At exit: a server that went while the tests ran is reported (a test whose
// Wine run it took with it fails, and shows this), and every held one ends.
static void endHeldServers()
{
    for (const HeldServer& held : heldServers()) {
        std::string note = goneNote(held);
        if (!note.empty())
            fprintf(stderr, "%s", note.c_str());
        endServer(held.variables);
    }
}

// Empty while the server held for the prefix that `environment` names still
// serves it; else what became of it, with a server held anew for the runs
// after.
static std::string wineServerNote(const std::vector<std::string>& environment)
{
    std::string prefix = valueOf(environment, "WINEPREFIX");
    HeldServer* held = heldFor(prefix);
    std::string note = held ? goneNote(*held) : "";
    if (note.empty())
        return "";
    std::vector<std::string> variables = held->variables;
    heldServers().erase(heldServers().begin() + (held - heldServers().data()));
    holdWineServer(prefix, variables);
    return note;
}

std::string wineUser()
{
    const passwd* account = getpwuid(getuid());
    return account ? account->pw_name : "root";
}

std::string wineTempDirectory(const std::string& prefix)
{
    return prefix + "/drive_c/users/" + wineUser() + "/Temp";
}

pid_t heldWineServer(const std::string& prefix)
{
    HeldServer* held = heldFor(prefix);
    return held ? held->pid : 0;
}

ProcessResult runUnderWine(const std::vector<std::string>& command, const std::vector<std::string>& environment)
{
    // Runs may overlap (threads of one test): the first to see the loss
    // holds a server anew, and each run whose server was not the one held
    // when it ended is made again.
    static std::mutex holding;
    std::string prefix = valueOf(environment, "WINEPREFIX");
    pid_t server;
    {
        std::lock_guard<std::mutex> lock(holding);
        server = heldWineServer(prefix);
    }
    ProcessResult result = runProcess(command, environment);
    std::string note;
    {
        std::lock_guard<std::mutex> lock(holding);
        note = wineServerNote(environment);
        if (note.empty() && heldWineServer(prefix) != server)
            note = "\n[the wineserver that served this run (process " + std::to_string(server) + ") was replaced]\n";
    }
    // The same sign with the server still standing: on a loaded machine a
    // program has been seen to end with status 1 and not a word, before
    // anything of its own happened, while its session's services were
    // still starting ("Failed to open service manager" in the run before).
    // Such a run is made once more too: a program that ends that way on its
    // own (a probe's silent failure) does so again, and the test sees it.
    if (note.empty() && result.status == 1 && result.output.empty() && result.errors.empty())
        note = "\n[the run ended with status 1 and not a word, as one cut off by Wine does]\n";
    if (note.empty())
        return result;
    printf("%sThe run (status %d) is made once more.\n", note.c_str(), result.status);
    fflush(stdout);
    return runProcess(command, environment);
}

static std::vector<std::string> prefixVariables(const std::string& prefix, const std::vector<std::string>& environment)
{
    std::vector<std::string> variables;
    for (const std::string& fallback : {"WINEPREFIX=" + prefix, std::string("WINEDEBUG=-all"), std::string("DISPLAY=")}) {
        bool given = false;
        for (const std::string& assignment : environment)
            given = given || nameOf(assignment) == nameOf(fallback);
        if (!given)
            variables.push_back(fallback);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    return variables;
}

// Runs wineboot into `prefix`, with the relay exclusions, and waits until
// the server has written the registry out; true once system.reg is there.
static bool bootPrefix(const std::string& prefix, const std::vector<std::string>& variables)
{
    ProcessResult made = runProcess({WINE64, "wineboot", "--init"}, variables);
    if (made.status != 0)
        fprintf(stderr, "wineboot failed: %s\n", made.errors.c_str());
    runProcess({WINE64, "reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayExclude", "/t", "REG_SZ", "/d",
                RELAY_EXCLUDE, "/f"},
               variables);
    // The server writes the registry out when it ends.
    runProcess({WINESERVER, "-w"}, variables);
    return made.status == 0 && fileExists(prefix + "/system.reg");
}

static std::string parentOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

static void removeTree(const std::string& path)
{
    runProcess({"/bin/rm", "-rf", path});
}

// A prefix is 1.3 GB, nearly all of it copies of Wine's DLLs: every prefix
// of a build directory is copied from one made there once, sharing those
// DLLs through hard links. Nothing writes to them in place; whatever a test
// plants there is a new file of its own prefix's directory. Everything else
// (the registry, the users' folders) is a copy of its own.
static bool sharedInCopies(const std::string& relative)
{
    for (const char* folder : {"drive_c/windows/system32/", "drive_c/windows/syswow64/", "drive_c/windows/winsxs/"})
        if (relative.rfind(folder, 0) == 0)
            return true;
    return false;
}

static bool copyFile(const std::string& from, const std::string& to, mode_t mode)
{
    Bytes bytes = readBytes(from);
    writeBytes(to, bytes);
    return chmod(to.c_str(), mode & 07777) == 0;
}

// Copies the tree at `from` (relative path `relative`) to `to`.
static bool copyPrefixTree(const std::string& from, const std::string& to, const std::string& relative)
{
    std::string source = from + (relative.empty() ? "" : "/" + relative);
    std::string target = to + (relative.empty() ? "" : "/" + relative);
    struct stat about;
    if (lstat(source.c_str(), &about) != 0)
        return false;
    if (S_ISLNK(about.st_mode)) {
        char link[4096];
        ssize_t length = readlink(source.c_str(), link, sizeof link - 1);
        return length >= 0 && symlink(std::string(link, length).c_str(), target.c_str()) == 0;
    }
    if (S_ISREG(about.st_mode)) {
        if (relative == "wineserver" || relative == "server-errors.log")
            return true;  // the server's private folder is each prefix's own
        if (sharedInCopies(relative) && link(source.c_str(), target.c_str()) == 0)
            return true;
        return copyFile(source, target, about.st_mode);
    }
    if (!S_ISDIR(about.st_mode) || mkdir(target.c_str(), about.st_mode & 07777) != 0)
        return false;
    DIR* folder = opendir(source.c_str());
    if (!folder)
        return false;
    bool copied = true;
    while (const dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            copied = copied && copyPrefixTree(from, to, relative.empty() ? name : relative + "/" + name);
    }
    closedir(folder);
    return copied;
}

// The build directory's model prefix, made under a lock (tests of several
// processes may ask at once), with wineboot tried again should it fail.
static std::string modelPrefix(const std::string& prefix)
{
    std::string model = parentOf(prefix) + "/wine-model-prefix";
    int lock = open((model + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    for (int attempt = 0; attempt < 3 && !fileExists(model + "/system.reg"); attempt++) {
        removeTree(model);
        bootPrefix(model, prefixVariables(model, {}));
    }
    if (lock >= 0)
        close(lock);
    return model;
}

void makeWinePrefix(const std::string& prefix, const std::vector<std::string>& environment)
{
    if (access(WINE64, X_OK) != 0)
        return;
    std::vector<std::string> variables = prefixVariables(prefix, environment);
    if (!fileExists(prefix + "/system.reg")) {
        std::string model = modelPrefix(prefix);
        std::string partial = prefix + ".partial";
        removeTree(partial);
        removeTree(prefix);
        if (!copyPrefixTree(model, partial, "") || rename(partial.c_str(), prefix.c_str()) != 0)
            fprintf(stderr, "could not copy the Wine prefix %s to %s\n", model.c_str(), prefix.c_str());
    }
    holdWineServer(prefix, variables);
}
