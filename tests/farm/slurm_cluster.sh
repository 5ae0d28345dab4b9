# shellcheck shell=bash disable=SC2034 # CLUSTER_FAILURE is the caller's to read
# A single-node Slurm cluster of its own for the farm stage (sourced): a
# munged with a key and socket in a temporary folder, and a slurmctld and a
# slurmd, run as root with a slurm.conf in that folder on free ports away
# from Slurm's defaults, so that neither a cluster of the machine's own nor
# another stage's is touched. Each daemon runs in the foreground of a
# background process of ours, stopped by its pid.
#   cluster_start DIR   starts the daemons and waits for the node; exports
#                       SLURM_CONF; on failure sets CLUSTER_FAILURE and
#                       returns 1 (the daemons started are left for
#                       cluster_stop)
#   cluster_stop        cancels what is left of the jobs and stops every
#                       daemon started, whether or not start finished

CLUSTER_PIDS=()
CLUSTER_FAILURE=""

# A TCP port nothing listens on, from FIRST upwards.
free_port() {
  local port="$1"
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  echo "$port"
}

# The last line of a daemon's log that is not empty, to say why it stopped.
last_log_line() {
  grep -v '^[[:space:]]*$' "$1" 2>/dev/null | tail -n 1 || true
}

# Whether daemon NAME (pid PID, log LOG) is still running; sets
# CLUSTER_FAILURE where it is not.
daemon_alive() {
  local name="$1" pid="$2" log="$3"
  kill -0 "$pid" 2>/dev/null && return 0
  CLUSTER_FAILURE="$name could not start: $(last_log_line "$log")"
  return 1
}

start_munged() {
  local dir="$1"
  # munged wants its socket's folder open to all and its key's closed.
  mkdir -m 755 "$dir/munge"
  mkdir -m 700 "$dir/munge-key"
  dd if=/dev/urandom of="$dir/munge-key/munge.key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge-key/munge.key"
  munged --foreground --key-file="$dir/munge-key/munge.key" --socket="$dir/munge/socket" \
    --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/seed" \
    --log-file="$dir/munge/munged.log" >>"$dir/munge/munged.log" 2>&1 &
  CLUSTER_PIDS+=($!)
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    daemon_alive munged "$!" "$dir/munge/munged.log" || return 1
    [ -S "$dir/munge/socket" ] && return 0
    sleep 0.1
  done
  CLUSTER_FAILURE="munged made no socket: $(last_log_line "$dir/munge/munged.log")"
  return 1
}

write_slurm_conf() {
  local dir="$1" host controller_port node_port
  host="$(hostname -s)"
  controller_port="$(free_port 26817)"
  node_port="$(free_port $((controller_port + 1)))"
  mkdir "$dir/state" "$dir/spool"
  # proctrack/linuxproc and task/none need no cgroups, which a container
  # may not give; the node's CPUs are ours to say (config_overrides).
  cat >"$dir/slurm.conf" <<EOF
ClusterName=farmtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=farmnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=farm Nodes=farmnode Default=YES MaxTime=INFINITE State=UP
EOF
}

# Waits for the node to take jobs (idle), while both daemons live.
wait_for_node() {
  local dir="$1" controller="$2" node="$3" tries state=""
  for ((tries = 0; tries < 300; tries++)); do
    daemon_alive slurmctld "$controller" "$dir/slurmctld.log" || return 1
    daemon_alive slurmd "$node" "$dir/slurmd.log" || return 1
    state="$(sinfo -h -n farmnode -o %t 2>/dev/null)" || state=""
    [ "$state" = idle ] && return 0
    sleep 0.2
  done
  CLUSTER_FAILURE="the node did not come up (state '$state'): $(last_log_line "$dir/slurmd.log")"
  return 1
}

cluster_start() {
  local dir="$1"
  if [ "$(id -u)" -ne 0 ]; then
    CLUSTER_FAILURE="the daemons run as root, and this is not root"
    return 1
  fi
  # munged checks that every folder above its socket is open to all.
  chmod 755 "$dir"
  start_munged "$dir" || return 1
  write_slurm_conf "$dir"
  export SLURM_CONF="$dir/slurm.conf"
  slurmctld -D -i -f "$SLURM_CONF" >>"$dir/slurmctld.log" 2>&1 &
  CLUSTER_PIDS+=($!)
  local controller=$!
  slurmd -D -N farmnode -f "$SLURM_CONF" >>"$dir/slurmd.log" 2>&1 &
  CLUSTER_PIDS+=($!)
  wait_for_node "$dir" "$controller" "$!"
}

cluster_stop() {
  # A check that failed halfway may leave jobs: cancelled, and given a
  # little while to end, so that no job's process outlives the cluster.
  if [ -n "${SLURM_CONF:-}" ] && [ ${#CLUSTER_PIDS[@]} -ge 3 ]; then
    scancel --quiet --user=root 2>/dev/null || true
    local tries
    for ((tries = 0; tries < 100; tries++)); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  local pid index
  # The node first, then the controller, then munge: each stops while
  # what it talks to is still there.
  for ((index = ${#CLUSTER_PIDS[@]} - 1; index >= 0; index--)); do
    pid="${CLUSTER_PIDS[$index]}"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  CLUSTER_PIDS=()
}
