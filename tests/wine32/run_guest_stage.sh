#!/usr/bin/env bash
# The 32-bit Windows stub executed: builds a package for each road on the
# host with qelpack, boots the guest once (qemu, no KVM needed), and there
# runs every package under 32-bit Wine. Each road leaves in its directory
# under RESULTS the relay log of the stub's own calls (relay.log), the exit
# status (status), what is left at %TEMP%\_setup.dll (left) and, for the
# recording library, setup-calls.log. wine32_stub_test reads them.
#
#   run_guest_stage.sh RESULTS QELPACK MINGW32_DIR GUEST_DIR
#
# Exit 0 when every road ran, 1 on a failure, 77 (a skip) when a tool is
# missing outside CI. RESULTS/stage-status says "ran" or why not. A second
# call with unchanged inputs reuses the results.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
results=$1 qelpack=$2 mingw32=$3 guest=$4
mkdir -p "$results" "$guest"
results=$(cd "$results" && pwd)
guest=$(cd "$guest" && pwd)
[ -d "$mingw32" ] && mingw32=$(cd "$mingw32" && pwd)
[ -x "$qelpack" ] && qelpack=$(cd "$(dirname "$qelpack")" && pwd)/$(basename "$qelpack")
install_command="dpkg --add-architecture i386 && apt-get update && apt-get install qemu-system-x86 busybox-static wine32:i386 osslsigncode openssl locales (or scripts/install_dependencies.sh)"

not_run() {
    echo "not run: $1" >"$results/stage-status"
    if [ "${CI:-}" = true ]; then
        echo "FAILED: $1" >&2
        exit 1
    fi
    echo "SKIPPED: $1; install with: $install_command" >&2
    exit 77
}

missing=()
for tool in /usr/bin/qemu-system-x86_64 /usr/lib/wine/wine /usr/lib/wine/wineserver; do
    [ -x "$tool" ] || missing+=("$tool")
done
# The initramfs needs busybox linked statically (the busybox package's own
# is not).
dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q "install ok installed" || missing+=(busybox-static)
for tool in /usr/bin/osslsigncode /usr/bin/openssl /usr/bin/localedef; do
    [ -x "$tool" ] || missing+=("$tool")
done
[ -e /usr/share/i18n/locales/en_US ] || missing+=(/usr/share/i18n/locales/en_US)
samples=("$mingw32/samples/recording_setup.dll" "$mingw32/samples/no_entry_setup.dll" "$mingw32/samples/reading_setup.dll"
         "$mingw32/samples/dependent_setup.dll" "$mingw32/samples/genuine/qeldep.dll" "$mingw32/samples/planted/qeldep.dll"
         "$mingw32/samples/status_setup.dll" "$mingw32/samples/intruder_setup.dll"
         "$mingw32/samples/behaving_setup.dll" "$mingw32/plain_loader.exe" "$mingw32/child_probe.exe")
for file in "$mingw32/qelsetup.exe" "$mingw32/report_probe.exe" "${samples[@]}"; do
    [ -f "$file" ] || missing+=("$file (build the mingw32 preset)")
done
[ ${#missing[@]} -eq 0 ] || not_run "missing ${missing[*]}"

# Unchanged inputs since the last complete run: nothing to do.
inputs=("$qelpack" "$mingw32/qelsetup.exe" "$mingw32/report_probe.exe" "${samples[@]}" "$here"/*.sh
        "$here/../support/hide_package_tail.py" "$here/../support/plant_behind_name.py"
        "$here/../support/craft_package.py")
if [ "$(cat "$results/stage-status" 2>/dev/null)" = ran ]; then
    fresh=1
    for input in "${inputs[@]}"; do
        [ "$input" -nt "$results/stage-status" ] && fresh=0
    done
    if [ $fresh = 1 ]; then
        echo "reusing the results of the last run in $results"
        exit 0
    fi
fi

started=$(date +%s)
rm -rf "$results"
mkdir -p "$results/roads"
echo "not run: the guest did not finish" >"$results/stage-status"
sh "$here/make_guest.sh" "$guest" || not_run "the guest could not be built"

# road NAME PREPARE LIBRARY [QELPACK OPTION...]: a package for one road.
# PREPARE is what the guest lays in %TEMP% first: none; at _setup.dll a
# directory, an old 200,000-byte file, or a hard link to a copy of the
# road's file victim (whether that copy stayed the same goes to
# victim-after); cyrillic-temp (C:\temp\Дмитрий made, and what is left
# there goes to left); full (%TEMP% a file system of 64 KiB); planted (qeldep.dll, the
# planted copy, in %TEMP% and beside the package, the genuine one in the
# system directory).
road() {
    local name=$1 prepare=$2 library=$3
    shift 3
    local dir="$results/roads/$name"
    mkdir -p "$dir"
    echo "$prepare" >"$dir/prepare"
    # LZSS unless the road names a codec: several roads take the payload
    # apart as an LZSS stream.
    case " $* " in *" --codec "*) ;; *) set -- "$@" --codec lzss ;; esac
    "$qelpack" build --stub "$mingw32/qelsetup.exe" --library "$library" "$@" -o "$dir/setup.exe" >/dev/null
    printf '%s\n' "$dir/setup.exe" >"$dir/command"
}
recording=$mingw32/samples/recording_setup.dll
road sound none "$recording" --name Setup1.Qel
road no-name none "$recording"
road lzma none "$recording" --name Setup1.Qel --codec lzma
road zero-byte-name none "$recording" --name ""
road command-line none "$recording" --name Setup1.Qel
printf '%s\n' "$results/roads/command-line/setup.exe" /S '/D=C:\Program Files\X' --quiet \
    >"$results/roads/command-line/command"
road show-window none "$recording" --name Setup1.Qel
printf '%s\n' start /wait /min /unix "$results/roads/show-window/setup.exe" >"$results/roads/show-window/command"
road wrong-signature none "$recording" --name Setup1.Qel
printf P | dd of="$results/roads/wrong-signature/setup.exe" bs=1 seek=$(($(stat -c %s "$results/roads/wrong-signature/setup.exe") - 1)) \
    conv=notrunc status=none
head -c 3000 /dev/urandom >"$results/garbage.dll"
road no-library none "$results/garbage.dll" --name Setup1.Qel --force
road payload-offset-past-the-end none "$recording" --name Setup1.Qel
printf '\x80\xf0\xfa\x02' | dd of="$results/roads/payload-offset-past-the-end/setup.exe" bs=1 conv=notrunc status=none \
    seek=$(($(stat -c %s "$results/roads/payload-offset-past-the-end/setup.exe") - 24))
road no-setup none "$mingw32/samples/no_entry_setup.dll" --name Setup1.Qel --force
road directory directory "$recording" --name Setup1.Qel
road full-disk full "$recording" --name Setup1.Qel
road old-library old "$recording" --name Setup1.Qel
road hard-link hardlink "$recording" --name Setup1.Qel
head -c 100000 /dev/zero | tr '\000' '\125' >"$results/roads/hard-link/victim"
# qeldep.dll is no system DLL, so qelpack packs its importer only when forced.
road planted-dll planted "$mingw32/samples/dependent_setup.dll" --name Setup1.Qel --force
cp "$mingw32/samples/planted/qeldep.dll" "$results/roads/planted-dll/"
cp "$mingw32/samples/genuine/qeldep.dll" "$results/genuine-qeldep.dll"
cp "$mingw32/samples/planted/qeldep.dll" "$results/planted-qeldep.dll"

# Folders outside the ANSI code page. Wine takes its code page from the
# Unix locale: en_US.UTF-8 (code page 1252), compiled here, since the build
# machine may have none but C.UTF-8. A road's environment file holds the
# variables its run gets. reading_setup opens the path it was handed and
# logs what it read to QEL_SETUP_LOG.
mkdir -p "$results/locales"
localedef -i en_US -f UTF-8 "$results/locales/en_US.UTF-8" 2>/dev/null || [ -f "$results/locales/en_US.UTF-8/LC_CTYPE" ] ||
    not_run "localedef could not compile en_US.UTF-8 (apt-get install locales)"
# cyrillic_road NAME [QELPACK OPTION...]: a package of reading_setup in a
# folder named Загрузки, with the file its name stores beside it.
cyrillic_road() {
    local name=$1
    shift
    road "$name" none "$mingw32/samples/reading_setup.dll" --name Setup1.Qel "$@"
    local dir=$results/roads/$name
    mkdir "$dir/Загрузки"
    mv "$dir/setup.exe" "$dir/Загрузки/setup.exe"
    echo "the stored file" >"$dir/Загрузки/Setup1.Qel"
    printf '%s\n' "$dir/Загрузки/setup.exe" >"$dir/command"
    printf '%s\n' LANG=en_US.UTF-8 "LOCPATH=$results/locales" \
        "QEL_SETUP_LOG=Z:$(echo "$dir/setup.log" | tr / '\\')" >"$dir/environment"
}
cyrillic_road cyrillic-folder
# The same folder with --code-page utf-8: Setup runs in code page 65001 and
# is handed the exact path, in UTF-8.
cyrillic_road utf8-folder --code-page utf-8
# A package whose Windows path takes all of 255 characters, with a stored
# name too long to follow its folder: Setup is handed the short form.
stored=Setup1-with-a-longer-name.Qel
road longer-name none "$mingw32/samples/reading_setup.dll" --name "$stored"
dir=$results/roads/longer-name
folder=$dir
room=$(( 255 - ${#dir} - 2 - 10 ))   # "Z:" before, "\setup.exe" after
while [ "$room" -gt 0 ]; do
    part=$(( room > 41 ? 40 : room - 1 ))
    [ $(( room - part - 1 )) -gt 0 ] && [ $(( room - part - 1 )) -lt 2 ] && part=$(( part - 2 ))
    folder=$folder/$(printf 'a-long-folder-name-%.0s' 1 2 3 | head -c "$part")
    room=$(( room - part - 1 ))
done
mkdir -p "$folder"
mv "$dir/setup.exe" "$folder/setup.exe"
echo "the stored file" >"$folder/$stored"
printf '%s\n' "$folder/setup.exe" >"$dir/command"
printf '%s\n' "QEL_SETUP_LOG=Z:$(echo "$dir/setup.log" | tr / '\\')" >"$dir/environment"
echo "Z:$(echo "$folder/setup.exe" | tr / '\\')" >"$dir/package-path"

# %TEMP% outside the code page: Wine takes TEMP from its registry, so cmd sets it.
road cyrillic-temp cyrillic-temp "$recording" --name Setup1.Qel
dir=$results/roads/cyrillic-temp
printf '%s\n' cmd /c "set TEMP=C:\temp\Дмитрий&& set TMP=C:\temp\Дмитрий&& Z:$(echo "$dir/setup.exe" | tr / '\\')" \
    >"$dir/command"
printf '%s\n' LANG=en_US.UTF-8 "LOCPATH=$results/locales" >"$dir/environment"

# Signed packages: a throw-away certificate, osslsigncode, and its check;
# sound ones must pass qelpack verify too.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$results/key.pem" -out "$results/cert.pem" -days 2 \
    -subj /CN=QelSetup-test 2>/dev/null
sign_road() {
    local dir="$results/roads/$1"
    mv "$dir/setup.exe" "$dir/unsigned.exe"
    osslsigncode sign -certs "$results/cert.pem" -key "$results/key.pem" -in "$dir/unsigned.exe" \
        -out "$dir/setup.exe" >/dev/null
    osslsigncode verify -CAfile "$results/cert.pem" -in "$dir/setup.exe" >/dev/null
    [ "${2:-}" = unsound ] || "$qelpack" verify "$dir/setup.exe" >/dev/null
}
road signed none "$recording" --name Setup1.Qel
sign_road signed
road signed-no-setup none "$mingw32/samples/no_entry_setup.dll" --name Setup1.Qel --force
sign_road signed-no-setup unsound
# A package whose length is one past a multiple of 8, so that signing pads.
road signed-padded none "$recording" --name Setup1.Qel
dir=$results/roads/signed-padded
name_end=$(( $("$qelpack" info --json "$dir/setup.exe" | sed 's/.*"nameOffset": \([0-9]*\).*/\1/') + 11 ))
{ head -c "$name_end" "$dir/setup.exe"; head -c $(( (8 + 1 - (name_end + 64) % 8) % 8 )) /dev/zero
  tail -c 64 "$dir/setup.exe"; } >"$dir/odd.exe"
mv "$dir/odd.exe" "$dir/setup.exe"
sign_road signed-padded
# Branded with an icon, version information and an execution level, then
# signed: what an author ships.
python3 "$here/../support/make_test_icon.py" "$results/icon.ico"
road branded-signed none "$recording" --name Setup1.Qel --icon "$results/icon.ico" \
    --version-info ProductName=Example --version-info FileVersion=1.2.3 --execution-level asInvoker
sign_road branded-signed
road name-too-long none "$recording" --name "$(printf 'n%.0s' $(seq 250))"

# The stub reads a package as extract does: a record of the first form
# with the LZMA form runs its library; a name that would run on into the
# trailer, and a second settings block before the payload, are damage.
road first-form-lzma none "$recording" --name Setup1.Qel --codec lzma
road name-into-trailer none "$recording" --name Setup1.Qel
road second-settings-block none "$recording" --name Setup1.Qel
for crafted in first-form-lzma name-into-trailer second-settings-block; do
    python3 "$here/../support/craft_package.py" "${crafted%-lzma}" "$results/roads/$crafted/setup.exe"
done
# A record as qelpack wrote it before the library digest ran in lanes
# (HalfSipHash of the whole library) runs its library, in either codec.
for codec in lzss lzma; do
    road "whole-digest-$codec" none "$recording" --name Setup1.Qel --codec "$codec"
    python3 "$here/../support/craft_package.py" whole-digest "$results/roads/whole-digest-$codec/setup.exe" "$recording"
done

# What runs is what was built and signed. A signed package with a second
# package's tail hidden in its certificate table (the signature still
# verifies) runs its own library; one payload byte flipped is damage; a
# package without the integrity record (an older build) runs as it did.
road hidden-tail none "$recording" --name Setup1.Qel
sign_road hidden-tail
dir=$results/roads/hidden-tail
"$qelpack" build --stub "$mingw32/qelsetup.exe" --library "$mingw32/samples/intruder_setup.dll" --name Setup1.Qel --codec lzss \
    -o "$dir/other.exe" >/dev/null
python3 "$here/../support/hide_package_tail.py" "$dir/setup.exe" "$dir/other.exe" "$dir/hidden.exe"
osslsigncode verify -CAfile "$results/cert.pem" -in "$dir/hidden.exe" >/dev/null
mv "$dir/hidden.exe" "$dir/setup.exe"
# zero_bytes FILE OFFSET COUNT
zero_bytes() {
    head -c "$3" /dev/zero | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# flip_byte FILE OFFSET: one bit of the byte there changed.
flip_byte() {
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "\\$(printf %o $((byte ^ 16)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# The stub's settings block in a package (its flags follow the marker).
settings_offset() {
    grep -obUaF 'QelStub:' "$1" | head -n 1 | cut -d: -f1
}
road flipped none "$recording" --name Setup1.Qel
dir=$results/roads/flipped
payload=$("$qelpack" info --json "$dir/setup.exe" | sed 's/.*"payloadOffset": \([0-9]*\).*/\1/')
flip_byte "$dir/setup.exe" $((payload + 100))
# As qelpack wrote packages before the record: the stub's settings bare,
# no record in the fill.
road old-package none "$recording" --name Setup1.Qel
dir=$results/roads/old-package
size=$(stat -c %s "$dir/setup.exe")
zero_bytes "$dir/setup.exe" $((size - 64)) 40
zero_bytes "$dir/setup.exe" $(( $(settings_offset "$dir/setup.exe") + 8 )) 4

# One reading of the package. A payloadOffset with its top bit set, and
# the intruder's library planted behind the name (with a record that
# describes it, or as a package without one): the library is empty, never
# the intruder. One byte of the record's marker changed, and a payload
# byte too: damaged, never a package without a record.
for variant in record no-record; do
    road top-bit-offset-$variant none "$recording" --name Setup1.Qel
    dir=$results/roads/top-bit-offset-$variant
    "$qelpack" build --stub "$mingw32/qelsetup.exe" --library "$mingw32/samples/intruder_setup.dll" --codec lzss \
        --name Setup1.Qel -o "$dir/other.exe" >/dev/null
    option=()
    [ $variant = no-record ] && option=(--no-record)
    python3 "$here/../support/plant_behind_name.py" "$dir/setup.exe" "$dir/other.exe" "$dir/planted.exe" "${option[@]}"
    mv "$dir/planted.exe" "$dir/setup.exe"
done
road marker-changed none "$recording" --name Setup1.Qel
dir=$results/roads/marker-changed
payload=$("$qelpack" info --json "$dir/setup.exe" | sed 's/.*"payloadOffset": \([0-9]*\).*/\1/')
flip_byte "$dir/setup.exe" $(( $(stat -c %s "$dir/setup.exe") - 64 + 3 ))
flip_byte "$dir/setup.exe" $(( payload + 100 ))

# Exit statuses for deployment tools: Setup's result with --exit-status
# setup (the guest keeps a status's low 8 bits), a road's own where Setup
# never ran, and 0 without the option.
status_setup=$mingw32/samples/status_setup.dll
road exit-3010 none "$status_setup" --name Setup1.Qel --exit-status setup
printf '%s\n' QEL_SETUP_STATUS=3010 >"$results/roads/exit-3010/environment"
road exit-1603 none "$status_setup" --name Setup1.Qel --exit-status setup
printf '%s\n' QEL_SETUP_STATUS=1603 >"$results/roads/exit-1603/environment"
road exit-no-setup none "$mingw32/samples/no_entry_setup.dll" --name Setup1.Qel --exit-status setup --force
road exit-zero none "$status_setup" --name Setup1.Qel
printf '%s\n' QEL_SETUP_STATUS=1603 >"$results/roads/exit-zero/environment"
# Damaged packages built with --exit-status setup exit 1603 (67 in the
# guest), never 0: the choice stands in the stub's own image. The trailer
# cut off, one byte cut off or appended (to a signed package, after its
# table), one byte of the record's marker changed.
damaged_exit_road() {
    road "$1" none "$recording" --name Setup1.Qel --exit-status setup
    dir=$results/roads/$1
    size=$(stat -c %s "$dir/setup.exe")
}
damaged_exit_road exit-trailer-missing
truncate -s $((size - 24)) "$dir/setup.exe"
damaged_exit_road exit-byte-cut-off
truncate -s $((size - 1)) "$dir/setup.exe"
damaged_exit_road exit-byte-appended
printf '\0' >>"$dir/setup.exe"
damaged_exit_road exit-signed-byte-appended
sign_road exit-signed-byte-appended
printf '\0' >>"$dir/setup.exe"
damaged_exit_road exit-marker-changed
flip_byte "$dir/setup.exe" $((size - 64))
# A Setup library doing the ordinary things Setup code does with its own
# file and folder (behaviour.log says how each went): run by a plain
# loader beside it in an ordinary folder, and packed with each codec.
windows_path() {
    printf 'Z:%s' "$1" | tr / '\\'
}
dir=$results/roads/behaviour-plain
mkdir -p "$dir"
echo none >"$dir/prepare"
cp "$mingw32/plain_loader.exe" "$dir/"
{ cat "$mingw32/samples/behaving_setup.dll"; printf 'QelAppendedData!'; } >"$dir/behaving_setup.dll"
printf '%s\n' "$dir/plain_loader.exe" "$(windows_path "$dir/behaving_setup.dll")" "$(windows_path "$dir/Setup1.Qel")" \
    >"$dir/command"
for codec in lzss lzma; do
    road behaviour-$codec none "$dir/behaving_setup.dll" --name Setup1.Qel --codec $codec
done
for road in behaviour-plain behaviour-lzss behaviour-lzma; do
    printf 'QEL_CHILD_PROBE=%s\n' "$(windows_path "$mingw32/child_probe.exe")" >"$results/roads/$road/environment"
done
mkdir -p "$results/roads/probe"
echo none >"$results/roads/probe/prepare"
printf '%s\n' "$mingw32/report_probe.exe" >"$results/roads/probe/command"

# With QEL_GUEST_BENCH=1 the guest also times the 32-bit stub's expansion
# beside the native stub's (bench/windows_expansion.sh explains the method);
# both run under the guest's emulated processor, so only their ratio means
# something.
if [ "${QEL_GUEST_BENCH:-}" = 1 ]; then
    native_stub=$(dirname "$qelpack")/qelsetup
    mkdir -p "$results/bench"
    head -c 3000 /dev/urandom >"$results/bench/tiny.dll"
    cp /usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll "$results/bench/large.dll"
    printf QQ | dd of="$results/bench/large.dll" bs=1 conv=notrunc status=none
    for size in large tiny; do
        "$qelpack" build --stub "$mingw32/qelsetup.exe" --library "$results/bench/$size.dll" --force --codec lzss \
            -o "$results/bench/windows-$size.exe" >/dev/null
        "$qelpack" build --stub "$native_stub" --library "$results/bench/$size.dll" --force --codec lzss \
            -o "$results/bench/native-$size" >/dev/null
    done
fi

# One boot for every road. The limits guard against a hang, not against a
# slow machine, so none bounds the whole stage (about 270 s idle, over
# 900 s beside other Wine and qemu work): a program has 300 s of its own
# (guest_roads.sh), and the job inside the guest and qemu around it are
# ended when the job's progress file (RESULTS/progress, a line per step,
# and one every 20 s while the prefix grows) gains nothing for IDLE
# seconds, more than any one step's own limit. qemu's watchdog waits a
# little longer than the guest's, which stops the job and says where.
# Outside CI the finished prefix is kept under GUEST_DIR for the next run.
idle=420
cache_option=() cache_share=()
if [ "${CI:-}" != true ]; then
    mkdir -p "$guest/prefix"
    cache_option=("qel.cache=$guest/prefix")
    cache_share=(-virtfs "local,path=$guest/prefix,mount_tag=cache,security_model=none,multidevs=remap")
fi
log=$results/guest-console.log
: >"$results/progress"
qemu-system-x86_64 -accel tcg -cpu max,-smap -smp 2 -m 3072 \
    -kernel "$guest/vmlinuz" -initrd "$guest/initramfs.gz" \
    -append "console=ttyS0 panic=-1 quiet qel.share=$results qel.job=$here/guest_roads.sh qel.limit=$idle ${cache_option[*]}" \
    -display none -monitor none -serial "file:$log" -no-reboot -nodefaults \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$results,mount_tag=results,security_model=none,multidevs=remap" "${cache_share[@]}" \
    </dev/null &
qemu=$!
# qemu's watchdog: the guest's, from outside, for a guest that cannot stop itself.
seen=0 still=0
while kill -0 "$qemu" 2>/dev/null; do
    sleep 10
    now=$(stat -c %s "$results/progress")
    if [ "$now" = "$seen" ]; then still=$((still + 10)); else seen=$now still=0; fi
    if [ "$still" -ge $((idle + 120)) ]; then
        echo "qemu ended: no progress for $still s since: $(tail -n 1 "$results/progress")" >&2
        kill "$qemu"
        break
    fi
done
wait "$qemu" || echo "qemu ended with status $?" >&2
cat "$log"
if [ "$(cat "$results/job-status" 2>/dev/null)" != 0 ]; then
    echo "FAILED: the guest's job did not finish (see $log)" >&2
    exit 1
fi
[ -f "$results/bench/times" ] && cat "$results/bench/times"
echo ran >"$results/stage-status"
took=$(( $(date +%s) - started ))
echo "$took" >"$results/stage-seconds"
echo "the guest stage took $took s"
