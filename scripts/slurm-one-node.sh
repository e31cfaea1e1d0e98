#!/usr/bin/env bash
# A one-node Slurm on this machine (Debian's slurm-wlm with munge: controller and node here), for
# trying the job-array recipe of docs/SCALE-OUT.md. Needs root (it writes /etc/slurm and
# /etc/munge and starts the daemons); run scripts/setup.sh first for the packages.
# Usage: scripts/slurm-one-node.sh start | stop
set -euo pipefail
host=$(hostname -s)
cpus=$(nproc)
case "${1:-start}" in
  stop)
    # The daemons this script started, by the process ids they recorded.
    for pidfile in /run/slurmd.pid /run/slurmctld.pid /run/munge/munged.pid; do
      [ -s "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    done
    exit 0 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "slurm-one-node: needs root" >&2; exit 2; }

# munge: a key readable by its owner only, then the daemon.
mkdir -p /etc/munge /var/lib/munge /var/log/munge /run/munge
[ -s /etc/munge/munge.key ] || dd if=/dev/urandom of=/etc/munge/munge.key bs=1024 count=1 status=none
chown -R munge:munge /etc/munge /var/lib/munge /var/log/munge /run/munge
chmod 0400 /etc/munge/munge.key
pgrep -x munged >/dev/null || runuser -u munge -- /usr/sbin/munged
munge -n | unmunge | grep -q 'STATUS: *Success'

mkdir -p /etc/slurm /var/spool/slurmctld /var/spool/slurmd /var/log/slurm
cat > /etc/slurm/slurm.conf <<CONF
ClusterName=norvale-demo
SlurmctldHost=$host
SlurmUser=root
AuthType=auth/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
StateSaveLocation=/var/spool/slurmctld
SlurmdSpoolDir=/var/spool/slurmd
SlurmctldPidFile=/run/slurmctld.pid
SlurmdPidFile=/run/slurmd.pid
SlurmctldLogFile=/var/log/slurm/slurmctld.log
SlurmdLogFile=/var/log/slurm/slurmd.log
NodeName=$host CPUs=$cpus State=UNKNOWN
PartitionName=demo Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
pgrep -x slurmctld >/dev/null || slurmctld
pgrep -x slurmd >/dev/null || slurmd
for _ in $(seq 30); do
  sinfo -h -o '%T' 2>/dev/null | grep -qE '^(idle|mixed|allocated)' && break
  sleep 1
done
sinfo
