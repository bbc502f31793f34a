#!/bin/sh
# One host of ansible/tests/fleet: the first process of its own mount and pid
# namespace. It gives the host private /etc, /usr (with the fake shutdown
# commands), /root, /home, /tmp and /run, a /proc/partitions that shows only its
# own loop device, an unprivileged user "lab" that becomes root with sudo, and
# an sshd on its own loopback address that it starts again whenever the fake
# shutdown has ended every other process of the host.
#
#     host.sh DIR ADDRESS PORT LOOP_DEVICE PUBLIC_KEY MARKER
#
# DIR holds the host's layers; DIR/run becomes /run, where the host keeps
# fake-boot-id, shutdown-calls (one line per call of a fake), sshd-starts and
# ready (written once the fakes are checked and before sshd first starts).
# Any failure before that ends the host, and with it its namespaces.
set -eu
dir=$1 address=$2 port=$3 loop=$4 key=$5 marker=$6

# Its standard error is the host's log, which ansible/tests/fleet shows.
fail() {
    echo "host $address: $*" >&2
    exit 1
}

[ "$$" = 1 ] || fail "not the first process of its own pid namespace"

public_key=$(cat "$key")
name=${loop#/dev/}
line=$(awk -v name="$name" '$4 == name' /proc/partitions)
[ -n "$line" ] || fail "$loop is not in /proc/partitions"
printf 'major minor  #blocks  name\n\n%s\n' "$line" > "$dir/partitions"
mount --bind "$dir/partitions" /proc/partitions

for layer in usr etc; do
    mkdir "$dir/$layer-upper" "$dir/$layer-work"
    mount -t overlay overlay -o "lowerdir=/$layer,upperdir=$dir/$layer-upper,workdir=$dir/$layer-work" "/$layer"
done
for place in run root home tmp; do
    mkdir -p "$dir/$place"
done
chmod 0755 "$dir/run" "$dir/home"
chmod 0700 "$dir/root"
chmod 1777 "$dir/tmp"
# /tmp last: DIR itself may lie below it.
for place in run root home tmp; do
    mount --bind "$dir/$place" "/$place"
done

# A restart: a new boot id, then every process of the host but this one ends,
# sshd and the sessions with it; the loop below starts sshd again.
cat > /run/restart <<'EOF'
#!/bin/sh
sleep 1
echo "boot-$(($(wc -l < /run/shutdown-calls) + 1))" > /run/fake-boot-id
for process in /proc/[0-9]*; do
    process=${process#/proc/}
    [ "$process" = 1 ] || [ "$process" = $$ ] || kill -KILL "$process" 2> /dev/null || true
done
EOF
for fake in /usr/sbin/shutdown /usr/ucb/shutdown; do
    mkdir -p "${fake%/*}"
    rm -f "$fake"
    printf '#!/bin/sh\n# %s\necho "$0 $*" >> /run/shutdown-calls\nsetsid sh /run/restart < /dev/null > /dev/null 2>&1 &\nexit 0\n' \
        "$marker" > "$fake"
    chmod 0755 "$fake"
done
for command in /sbin/shutdown /usr/ucb/shutdown; do
    [ -f "$command" ] && [ ! -L "$command" ] && grep -qx "# $marker" "$command" ||
        fail "$command is not the fake"
done
for program in pelmora pelmora-show; do
    ! command -v "$program" > /dev/null 2>&1 || fail "$program is installed already: $(command -v "$program")"
done

useradd -M -u 59123 -U -s /bin/sh -d /home/lab lab
usermod -p '*' lab
mkdir -p /home/lab/.ssh
echo "$public_key" > /home/lab/.ssh/authorized_keys
chown -R lab:lab /home/lab
chmod 0755 /home/lab
chmod 0700 /home/lab/.ssh
echo 'lab ALL=(ALL:ALL) NOPASSWD: ALL' > /etc/sudoers.d/lab
chmod 0440 /etc/sudoers.d/lab

mkdir -p /run/sshd
chmod 0755 /run/sshd
ssh-keygen -q -t ed25519 -N '' -f /run/ssh_host_ed25519_key
cat > /run/sshd_config <<EOF
ListenAddress $address:$port
HostKey /run/ssh_host_ed25519_key
PidFile /run/sshd.pid
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile .ssh/authorized_keys
AllowUsers lab
PermitRootLogin no
MaxStartups 100
MaxSessions 100
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
echo boot-1 > /run/fake-boot-id
: > /run/shutdown-calls
touch /run/ready

while :; do
    echo start >> /run/sshd-starts
    /usr/sbin/sshd -D -e -f /run/sshd_config 2>> /run/sshd.log || true
    sleep 2
done
