#!/bin/sh
# Runs inside the guest, in the host's tree (dash): makes a 32-bit Wine
# prefix in the guest's memory (or unpacks the one kept in CACHE) and runs
# the command of every road directory under RESULTS/roads with Wine's relay
# log on. It keeps the log lines of calls returning into the first 64 KiB
# above 0x00400000, where the stub's image sits (Wine's own programs sit
# there too; the test tells the stub's thread apart), the exit status, and
# what is left in %TEMP%. One wineserver serves every run, so each run
# finds Wine's services already up. Every step it reports (say) also goes
# to RESULTS/progress, which the watchdogs follow.
#
#   guest_roads.sh RESULTS [CACHE]
results=$1 cache=${2:-}
export HOME=/tmp/qel-home WINEPREFIX=/tmp/qel-prefix WINEARCH=win32 DISPLAY= WINEDEBUG=-all
# No .NET or HTML engine for the prefix: the stub needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine
server=/usr/lib/wine/wineserver
mkdir -p "$HOME" "$WINEPREFIX"
started=$(date +%s)
say() {
    echo "guest: $* ($(( $(date +%s) - started )) s)" | tee -a "$results/progress"
}

# A prefix kept from an earlier run (in CACHE, when given) is used when it
# was finished for this Wine; otherwise one is made, and kept when asked.
wine_mark="$("$wine" --version) $(stat -c %Y /usr/share/wine/wine.inf)"
if [ -n "$cache" ] && [ "$(cat "$cache/prefix.done" 2>/dev/null)" = "$wine_mark" ] &&
   tar -C "${WINEPREFIX%/*}" -xf "$cache/prefix.tar"; then
    say "prefix taken from $cache"
else
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    [ -n "$cache" ] || "$server" -p
    # Making the prefix takes minutes on a loaded machine: each 20 s in
    # which its files changed is progress. Its own limit only bounds it.
    (
        last=
        while sleep 20; do
            now=$(find "$WINEPREFIX" -printf '%s %T@ %p\n' 2>/dev/null | cksum)
            [ "$now" = "$last" ] || say "making the prefix: $(find "$WINEPREFIX" | wc -l) files"
            last=$now
        done
    ) &
    growing=$!
    timeout 1800 "$wine" wineboot --init
    booted=$?
    kill "$growing"
    if [ "$booted" != 0 ]; then
        say "wineboot failed"
        exit 1
    fi
    say "prefix made"
    if [ -n "$cache" ]; then
        # The server writes the registry out when it ends. A wineboot that
        # failed still leaves system.reg: the mark says this one finished.
        timeout 360 "$server" -w
        rm -f "$cache/prefix.done"
        tar -C "${WINEPREFIX%/*}" -cf "$cache/prefix.tar" "${WINEPREFIX##*/}" && echo "$wine_mark" >"$cache/prefix.done"
        say "prefix kept in $cache"
    fi
fi
# One server, with Wine's services up, for every run.
"$server" -p
# The relay log holds only the functions the stub imports: Wine's own
# programs (the desktop process starts with the first box) call others
# by the hundred thousand, which would slow each run down.
timeout 360 "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /f /d \
    "$(printf 'KERNEL32.%s;' FreeLibrary GetModuleFileNameW GetModuleHandleA GetProcAddress \
           GetStartupInfoA GetTempPathW GetShortPathNameW WideCharToMultiByte SetDefaultDllDirectories \
           CreateDirectoryW CreateFileW CloseHandle SetFileInformationByHandle LoadLibraryExW LoadLibraryA \
           DeleteFileW RemoveDirectoryW)msvcrt.*;USER32.MessageBoxA" \
    >/dev/null 2>&1
say "server ready"
temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
mkdir -p "$temp"

system32="$WINEPREFIX/drive_c/windows/system32"
for dir in "$results"/roads/*; do
    name=${dir##*/}
    rm -rf "$temp"
    mkdir -p "$temp"
    case $(cat "$dir/prepare") in
    directory) mkdir "$temp/_setup.dll" ;;
    full) mount -t tmpfs -o size=64k tmpfs "$temp" ;;
    old) head -c 200000 /dev/zero | tr '\000' '\314' >"$temp/_setup.dll" ;;
    hardlink)
        cp "$dir/victim" "$WINEPREFIX/victim"
        ln "$WINEPREFIX/victim" "$temp/_setup.dll" ;;
    planted)
        cp "$results/genuine-qeldep.dll" "$system32/qeldep.dll"
        cp "$results/planted-qeldep.dll" "$temp/qeldep.dll" ;;
    cyrillic-temp)
        rm -rf "$WINEPREFIX/drive_c/temp"
        mkdir -p "$WINEPREFIX/drive_c/temp/Дмитрий" ;;
    esac
    set --
    while IFS= read -r argument; do
        set -- "$@" "$argument"
    done <"$dir/command"
    (
        if [ -f "$dir/environment" ]; then
            while IFS= read -r assignment; do
                export "$assignment"
            done <"$dir/environment"
        fi
        WINEDEBUG=-all,+relay exec timeout 300 "$wine" "$@"
    ) >/dev/null 2>/tmp/relay.log
    echo $? >"$dir/status"
    grep -a ':Call .* ret=0040[0-9a-f][0-9a-f][0-9a-f][0-9a-f]$' /tmp/relay.log >"$dir/relay.log"
    # What is left in %TEMP% (or the road's own): its names, or none.
    if [ "$(cat "$dir/prepare")" = cyrillic-temp ]; then
        left=$(ls -A "$WINEPREFIX/drive_c/temp/Дмитрий" | tr '\n' ' ')
    else
        left=$(ls -A "$temp" | tr '\n' ' ')
    fi
    echo "${left:-none}" | sed 's/ $//' >"$dir/left"
    mountpoint -q "$temp" && umount "$temp"
    if [ -f "$WINEPREFIX/victim" ]; then
        cmp -s "$dir/victim" "$WINEPREFIX/victim" && echo same >"$dir/victim-after" || echo changed >"$dir/victim-after"
        rm -f "$WINEPREFIX/victim"
    fi
    rm -f "$system32/qeldep.dll"
    say "road $name: status $(cat "$dir/status"), $(wc -l <"$dir/relay.log") calls kept of $(wc -l </tmp/relay.log)"
done
# best_seconds COMMAND...: the fastest of three runs, in seconds.
best_seconds() {
    best=
    for run in 1 2 3; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        took=$(( $(date +%s%N) - start ))
        if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
    done
    echo "$best" | awk '{ printf "%.3f", $1 / 1e9 }'
}
if [ -d "$results/bench" ]; then
    bench=$results/bench
    size=$(stat -c %s "$bench/large.dll")
    {
        echo "in the guest (emulated processor), libstdc++-6.dll, whole run minus the 3,000-byte run:"
        for stub in native-stub 32-bit-Windows-stub; do
            if [ $stub = native-stub ]; then
                large=$(TMPDIR=/tmp best_seconds "$bench/native-large")
                tiny=$(TMPDIR=/tmp best_seconds "$bench/native-tiny")
            else
                large=$(best_seconds "$wine" "$bench/windows-large.exe")
                tiny=$(best_seconds "$wine" "$bench/windows-tiny.exe")
            fi
            echo "$stub $large $tiny" | awk -v b="$size" '{ printf "  %s: %s s, %s s, %.1f MB/s\n", $1, $2, $3, b / ($2 - $3) / 1e6 }'
            say "timed the $stub" >/dev/null
        done
    } >"$bench/times"
    say "timed the expansion"
fi
"$server" -k
say "done"
