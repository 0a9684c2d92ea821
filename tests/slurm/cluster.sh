#!/usr/bin/env bash
# A throwaway one-node Slurm cluster for tests, kept entirely in DIR: its own
# munge key and socket, free ports, configuration, state, spool and logs.
#
#   cluster.sh start DIR   starts munged, slurmctld and slurmd, waits until the
#                          node is idle and prints "export SLURM_CONF=..." lines
#                          for eval (also saved in DIR/env.sh)
#   cluster.sh stop DIR    cancels the cluster's jobs and stops the daemons that
#                          start recorded in DIR/pids, by process id
#
# Exits 77 with one line "slurm cluster unavailable: <why>" on standard error
# when the packages are missing or the daemons cannot start, so that a test
# can report itself skipped. SLURM_TEST_START_TIMEOUT (seconds, default 30)
# bounds the wait for the node; SLURM_TEST_PORT fixes the first of the two
# ports (otherwise drawn at random among free ones).
set -uo pipefail

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2

pids="$dir/pids"

# Prints the pid recorded for NAME if that process still runs from this DIR
# (guards against a recycled pid belonging to something else).
live_pid() {
    local file="$pids/$1" pid
    [ -r "$file" ] || return 1
    read -r pid <"$file" || return 1
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    alive "$pid" || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$dir" || return 1
    echo "$pid"
}

# True while PID runs (a zombie left for an absent init counts as gone).
alive() {
    kill -0 "$1" 2>/dev/null || return 1
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

stop() {  # stop NAME...: TERM to all, up to 10 s, then KILL
    local name pid i targets=()
    for name in "$@"; do
        pid=$(live_pid "$name") && targets+=("$pid") && kill -TERM "$pid" 2>/dev/null
        rm -f "$pids/$name"
    done
    for pid in "${targets[@]}"; do
        for ((i = 0; i < 100; i++)); do
            alive "$pid" || break
            sleep 0.1
        done
        alive "$pid" && kill -KILL "$pid" 2>/dev/null
    done
    return 0
}

stop_all() {
    if [ -r "$dir/slurm.conf" ] && live_pid slurmctld >/dev/null; then
        # Jobs' step daemons outlive slurmd: let the cancel reach them first.
        local i
        export SLURM_CONF="$dir/slurm.conf"
        timeout 10 scancel --user="$(id -un)" >/dev/null 2>&1
        for ((i = 0; i < 50; i++)); do
            [ -z "$(timeout 5 squeue -h -o %i -t PD,R,CG,S 2>/dev/null)" ] && break
            sleep 0.2
        done
    fi
    # The Slurm daemons may still talk to munge on their way out.
    stop slurmd slurmctld
    stop munged
}

if [ "$action" = stop ]; then
    [ -d "$dir" ] || exit 0
    dir=$(cd "$dir" && pwd) || exit 1
    pids="$dir/pids"
    stop_all
    exit 0
fi
[ "$action" = start ] || usage

ours=false  # whether DIR is this run's, so failing may stop what it holds
fail_start() {
    echo "slurm cluster unavailable: $*" >&2
    $ours && stop_all
    exit 77
}
trap 'fail_start "interrupted"' INT TERM HUP

for tool in munged mungekey munge unmunge slurmctld slurmd sinfo squeue scontrol scancel sbatch; do
    command -v "$tool" >/dev/null || fail_start "$tool not installed (Debian packages munge, slurm-wlm)"
done
mkdir -p "$dir" || fail_start "cannot create $dir"
dir=$(cd "$dir" && pwd) || fail_start "cannot enter $dir"
pids="$dir/pids"
if [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
    # Never touch what is there: it may be another cluster's directory.
    echo "$0: $dir is not empty" >&2
    exit 2
fi
ours=true
mkdir -p "$pids" "$dir/munge" "$dir/state" "$dir/spool" || fail_start "cannot write to $dir"
# munged refuses keys and sockets in directories others can write to, and
# runs as the munge user, who must be able to reach its own directory.
if ! chmod 755 "$dir" || ! chmod 711 "$dir/munge"; then
    fail_start "cannot set permissions in $dir"
fi

me=$(id -un)
munge_user=$me
if [ "$(id -u)" -eq 0 ] && id munge >/dev/null 2>&1; then
    munge_user=munge
fi

timeout_s=${SLURM_TEST_START_TIMEOUT:-30}
deadline=$((SECONDS + timeout_s))

# munge: a fresh key, a private socket.
key="$dir/munge/munge.key"
socket="$dir/munge/munge.socket"
if ! mungekey --create --keyfile="$key" >/dev/null 2>&1; then
    dd if=/dev/urandom of="$key" bs=1024 count=1 status=none || fail_start "cannot create a munge key"
fi
chmod 600 "$key"
if [ "$munge_user" != "$me" ]; then
    chown -R "$munge_user:" "$dir/munge" || fail_start "cannot give $dir/munge to $munge_user"
    as_munge=(setpriv --reuid="$munge_user" --regid="$(id -g "$munge_user")" --init-groups)
else
    as_munge=()
fi
"${as_munge[@]}" munged --foreground --socket="$socket" --key-file="$key" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/munged.seed" </dev/null >"$dir/munged.out" 2>&1 &
echo $! >"$pids/munged"
until munge -n -S "$socket" 2>/dev/null | unmunge -S "$socket" >/dev/null 2>&1; do
    live_pid munged >/dev/null || fail_start "munged exited: $(tail -n 1 "$dir/munged.out")"
    [ $SECONDS -lt $deadline ] || fail_start "munged did not answer within ${timeout_s} s"
    sleep 0.2
done

# Two free TCP ports next to each other, picked at random to let several
# clusters run at once.
port_free() {
    if command -v ss >/dev/null; then
        [ -z "$(ss -Htan "( sport = :$1 )" 2>/dev/null)" ]
    else
        ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
    fi
}
pick_port() {
    local i p
    for ((i = 0; i < 100; i++)); do
        p=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        if port_free "$p" && port_free $((p + 1)); then
            echo "$p"
            return 0
        fi
    done
    return 1
}

host=$(hostname -s 2>/dev/null || hostname)
[ -n "$host" ] || fail_start "no host name"
hardware=$(slurmd -C 2>/dev/null | head -n 1 | sed -n 's/^NodeName=[^ ]* //p')
[ -n "$hardware" ] || fail_start "slurmd -C does not describe this machine"

# A daemon that stopped because another process took its port in the
# meantime; the caller then starts over on other ports.
lost_port() {
    grep -qi "address already in use" "$dir/$1.log" "$dir/$1.out" 2>/dev/null
}

# Starts slurmctld and slurmd on PORT and PORT+1 and waits for the node to be
# idle. Returns 1 when a port was taken, after stopping both.
start_slurm() {
    local port=$1
    cat >"$SLURM_CONF" <<EOF
ClusterName=test$port
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$me
SlurmdUser=$me
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
PlugStackConfig=$dir/plugstack.conf
MailProg=/bin/true
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
NodeName=$host NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=debug Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

    rm -f "$dir"/slurmctld.log "$dir"/slurmd.log
    slurmctld -D -i -f "$SLURM_CONF" </dev/null >"$dir/slurmctld.out" 2>&1 &
    echo $! >"$pids/slurmctld"
    until scontrol ping 2>/dev/null | grep -q "is UP"; do
        if ! live_pid slurmctld >/dev/null; then
            lost_port slurmctld && return 1
            fail_start "slurmctld exited: $(tail -n 1 "$dir/slurmctld.log" 2>/dev/null)"
        fi
        [ $SECONDS -lt $deadline ] || fail_start "slurmctld did not answer within ${timeout_s} s"
        sleep 0.2
    done

    slurmd -D -N "$host" -f "$SLURM_CONF" </dev/null >"$dir/slurmd.out" 2>&1 &
    echo $! >"$pids/slurmd"
    until [ "$(sinfo -h -n "$host" -o %t 2>/dev/null)" = idle ]; do
        if ! live_pid slurmd >/dev/null; then
            if lost_port slurmd; then
                stop slurmctld
                return 1
            fi
            fail_start "slurmd exited: $(tail -n 1 "$dir/slurmd.log" 2>/dev/null)"
        fi
        [ $SECONDS -lt $deadline ] ||
            fail_start "node $host not idle within ${timeout_s} s (state: $(sinfo -h -n "$host" -o %t 2>/dev/null))"
        sleep 0.2
    done
}

export SLURM_CONF="$dir/slurm.conf"
: >"$dir/plugstack.conf"
started=false
for _ in 1 2 3; do
    port=${SLURM_TEST_PORT:-$(pick_port)} || fail_start "no free TCP port"
    if start_slurm "$port"; then
        started=true
        break
    fi
    rm -rf "${dir:?}/state" "${dir:?}/spool" && mkdir "$dir/state" "$dir/spool"
done
$started || fail_start "ports taken by other processes three times (see $dir/slurmctld.log)"

echo "export SLURM_CONF='$SLURM_CONF'" | tee "$dir/env.sh"
