#!/bin/sh
# Runs inside the guest, in the host's tree (dash): makes a fresh 32-bit
# Wine prefix in the guest's memory and runs the command of every road
# directory under RESULTS/roads with Wine's relay log on, keeping the lines
# of calls made from code in the loaded 32-bit images' range of the stub
# (its image sits at 0x00400000). One wineserver serves the prefix from
# start to end, so each run finds Wine's services already up.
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
    echo "guest: $* ($(( $(date +%s) - started )) s)"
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
    if ! timeout 300 "$wine" wineboot --init; then
        say "wineboot failed"
        exit 1
    fi
    say "prefix made"
    if [ -n "$cache" ]; then
        # The server writes the registry out when it ends. A wineboot that
        # failed still leaves system.reg: the mark says this one finished.
        timeout 120 "$server" -w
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
timeout 120 "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /f /d \
    "$(printf 'KERNEL32.%s;' FreeLibrary GetCommandLineA GetModuleFileNameA GetModuleHandleA GetProcAddress \
           GetStartupInfoA GetTempPathA LoadLibraryA lstrcatA lstrcpyA)msvcrt.*;USER32.MessageBoxA" \
    >/dev/null 2>&1
say "server ready"
temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
mkdir -p "$temp"

for dir in "$results"/roads/*; do
    name=${dir##*/}
    rm -rf "$temp/_setup.dll"
    case $(cat "$dir/prepare") in
    directory) mkdir "$temp/_setup.dll" ;;
    full) ln -s /dev/full "$temp/_setup.dll" ;;
    old) head -c 200000 /dev/zero | tr '\000' '\314' >"$temp/_setup.dll" ;;
    esac
    set --
    while IFS= read -r argument; do
        set -- "$@" "$argument"
    done <"$dir/command"
    WINEDEBUG=-all,+relay timeout 120 "$wine" "$@" >/dev/null 2>/tmp/relay.log
    echo $? >"$dir/status"
    grep -a ':Call .* ret=0040[0-9a-f][0-9a-f][0-9a-f][0-9a-f]$' /tmp/relay.log >"$dir/relay.log"
    if [ -L "$temp/_setup.dll" ]; then
        echo link
    elif [ -d "$temp/_setup.dll" ]; then
        echo directory
    elif [ -e "$temp/_setup.dll" ]; then
        echo file
    else
        echo none
    fi >"$dir/left"
    say "road $name: status $(cat "$dir/status"), $(wc -l <"$dir/relay.log") calls kept of $(wc -l </tmp/relay.log)"
done
"$server" -k
say "done"
