# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

"""What the pelmora.boot action plugins share, on the controller: the shell
scripts they run on the PC through the connection, and what they make of
pelmora-show's JSON.

The PC needs a POSIX shell and the two programs. Each script makes its own
private directory with mktemp -d, removes it whatever happens, and writes
each program's exit code, standard output and standard error as hex digits
(od), so that nothing on the way (a terminal, a shell that prints on its
own) can merge or change them.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import re

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase

IDENTITY_CODE = 255
FILE_NAME_LENGTH = 63
KEYWORDS = {'next': (b'/Next', 254), 'shutdown': (b'/Shutdown', 253), 'none': (b'/None', 252)}
KEYWORD_OF_CODE = dict((code, word) for word, code in KEYWORDS.values())
NOREBOOT = b'/noreboot'
IMS = b'/ims='
RUN = b'/run='
LINK_NAME = 'disk'
AUTO = 'auto'
# Where the install role and the Debian package put the programs; sudo's
# secure_path may lack one of them.
PROGRAM_DIRS = ('/usr/local/sbin', '/usr/sbin', '/sbin')
SCAN_NO_RECORDS = 4
# The members of pelmora-show's JSON that tell of the run, not of the disk.
RUN_KEYS = ('preview', 'error', 'saved')
SCAN_UNREADABLE = 2

PRELUDE = r'''umask 077
d=$(mktemp -d) || { echo '@nodir'; exit 0; }
trap 'rm -rf "$d"' EXIT
trap 'exit 1' HUP INT TERM
step() {
    step_name=$1
    shift
    ("$@") > "$d/.out" 2> "$d/.err" < /dev/null
    step_rc=$?
    echo "@step $step_name $step_rc"
    od -A n -t x1 -v "$d/.out"
    echo '@err'
    od -A n -t x1 -v "$d/.err"
    echo '@end'
    return "$step_rc"
}
locate() {
    if [ -n "$2" ]; then printf '%s' "$2"; exit 0; fi
    PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin
    command -v "$1"
}
in_dir() {
    cd "$1" || exit 125
    shift
    "$@"
}
drive() {
    ln -s "$1" "$d/disk" && printf '80=disk\n' > "$d/drvmap.inf"
}
'''


class Failure(Exception):
    """A failed task: its result."""

    def __init__(self, **result):
        super(Failure, self).__init__(result.get('msg'))
        self.result = dict(result, failed=True)


def sh_quote(data):
    """A shell word that stands for the bytes exactly: printf with every byte
    but letters and digits as an octal escape, and a guard against the
    command substitution's cut of trailing line ends."""
    data = to_bytes(data, errors='surrogate_or_strict')
    out = []
    for byte in bytearray(data):
        if (0x30 <= byte <= 0x39) or (0x41 <= byte <= 0x5A) or (0x61 <= byte <= 0x7A):
            out.append(chr(byte))
        else:
            out.append('\\%03o' % byte)
    return '"$(printf \'%sx\')"' % ''.join(out)


def assign(name, data):
    """A shell assignment of the bytes to the variable name."""
    return '%s=%s; %s=${%s%%x}\n' % (name, sh_quote(data), name, name)


class Step(object):
    """One program's run on the PC."""

    def __init__(self, name, rc, out, err):
        self.name = name
        self.rc = rc
        self.out = out
        self.err = err

    @property
    def stdout(self):
        return to_text(self.out, errors='surrogate_or_replace')

    @property
    def stderr(self):
        return to_text(self.err, errors='surrogate_or_replace')

    def run(self):
        return dict(rc=self.rc, stdout=self.stdout, stderr=self.stderr)


_RECORD = re.compile(r'^@step (\S+) (\d+)$')


def parse_steps(text):
    """The steps of a script's output, by name, in the order they ran."""
    steps = {}
    current = None
    for line in text.splitlines():
        line = line.strip()
        found = _RECORD.match(line)
        if found:
            current = dict(name=found.group(1), rc=int(found.group(2)), out=[], err=[], part='out')
        elif current is not None and line == '@err':
            current['part'] = 'err'
        elif current is not None and line == '@end':
            steps[current['name']] = Step(current['name'], current['rc'], _hex(current['out']), _hex(current['err']))
            current = None
        elif current is not None:
            current[current['part']].append(line)
    return steps


def _hex(lines):
    return bytes(bytearray.fromhex(''.join(''.join(lines).split())))


def run_script(action, body):
    """The script's steps, run through the connection's shell with become. The
    script goes to the shell on its standard input, which spares the
    connection a terminal (and sudo's password, where there is one, comes the
    same way, with sudo -S). A connection that cannot pass standard input
    (paramiko's) gets the script as its command."""
    if getattr(action._connection, 'has_pipelining', False) is True:
        done = action._low_level_execute_command('/bin/sh', sudoable=True, in_data=to_bytes(PRELUDE + body))
    else:
        done = action._low_level_execute_command(PRELUDE + body, sudoable=True)
    out = done.get('stdout', '')
    if '@nodir' in out.splitlines():
        raise Failure(msg='cannot make a private directory on the host with mktemp -d', rc=done.get('rc'),
                      stdout=out, stderr=done.get('stderr', ''))
    steps = parse_steps(out)
    if not steps:
        raise Failure(msg='the shell on the host ran nothing (exit code %s): %s' % (
            done.get('rc'), (done.get('stderr') or out).strip()), rc=done.get('rc'), stdout=out,
            stderr=done.get('stderr', ''))
    return steps


def locate_text(variable, name, given):
    """Shell lines that find the program (the given path, else on PATH or in
    PROGRAM_DIRS) into the variable, and stop the script without it."""
    return '%sstep find_%s locate %s "$given" || exit 0\n%s=$(locate %s "$given")\n' % (
        assign('given', given or ''), variable, name, variable, name)


def found_program(steps, variable, name):
    step = steps.get('find_' + variable)
    if step is None or step.rc != 0 or not step.out.strip():
        raise Failure(msg='Failed to find required executable "%s" in paths: $PATH:%s' % (
            name, ':'.join(PROGRAM_DIRS)))
    return step.stdout.strip()


def drive_text(device, chdir):
    """Shell lines that set the variable cwd to the directory pelmora and
    pelmora-show run in: chdir, or for a device the private directory, with a
    short link to the device and a drvmap.inf naming it, so that a path of any
    length works."""
    if chdir is not None:
        return '%sstep cwd test -d "$cwd" || exit 0\n' % assign('cwd', chdir)
    return '%sstep cwd drive "$device" || exit 0\ncwd=$d\n' % assign('device', device)


def check_drive(steps, device, chdir):
    step = steps.get('cwd')
    if step is not None and step.rc == 0:
        return
    if chdir is not None:
        raise Failure(msg='chdir %s is not a directory' % chdir)
    raise Failure(msg='cannot prepare the drive map for %s: %s' % (device, step.stderr.strip() if step else ''))


def show_json(step, device=None):
    """pelmora-show's JSON object from a step; a failure without one."""
    try:
        data = json.loads(step.stdout)
    except ValueError:
        data = None
    if not isinstance(data, dict):
        raise Failure(msg='pelmora-show gave no JSON object (exit code %d)' % step.rc,
                      **named_run(step.run(), device))
    return data


def named(text, device):
    """A text of pelmora-show's with the private link named as the play named the device."""
    if device is None or not text:
        return text
    return text.replace('"%s"' % LINK_NAME, json.dumps(device))


def named_run(run, device):
    return dict(run, stdout=named(run['stdout'], device), stderr=named(run['stderr'], device))


def text_bytes(value):
    """The bytes of a text from pelmora-show's JSON, which gives each byte as the
    code point of the same value."""
    return None if value is None else value.encode('latin-1')


def utf8_text(value):
    """The text of pelmora-show's bytes decoded as UTF-8, None where they are not UTF-8."""
    if value is None:
        return None
    try:
        return text_bytes(value).decode('utf-8')
    except UnicodeDecodeError:
        return None


def state_of(data, device=None):
    """The stored state in pelmora-show's JSON, without what tells of the run
    (preview, error, and saved, the file --save wrote); the device named as
    the caller named it rather than by the private link, and the identity
    decoded as UTF-8 where it is."""
    state = dict((key, value) for key, value in data.items() if key not in RUN_KEYS)
    if device is not None and 'device' in state:
        state['device'] = device
    if 'identity' in state:
        state['identity_utf8'] = utf8_text(state['identity'])
    return state


def failure(data, run, device=None):
    """pelmora's failure that pelmora-show reports (the preview's, else the run's
    own), as a task result; None when there is none."""
    found = data.get('preview')
    if found is None:
        found = data.get('error')
    if found is None or found.get('exit_code') == 0:
        return None
    message = named(found.get('message', '').rstrip('\n'), device)
    detail = named(found.get('detail', ''), device)
    return dict(named_run(run, device), msg=message or detail, exit_code=found.get('exit_code'), detail=detail)


def quoted(data):
    """A text in double quotes as pelmora-show writes it: printable ASCII as it is,
    a backslash as \\\\, a quote as \\", every other byte as \\x and two hex digits."""
    if data is None:
        return 'none'
    out = []
    for byte in bytearray(data):
        if byte in (0x22, 0x5C):
            out.append('\\' + chr(byte))
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append('\\x%02x' % byte)
    return '"' + ''.join(out) + '"'


def state_text(state):
    """The stored selection as readable lines, for diff mode."""
    code = state.get('code')
    return ''.join('%s: %s\n' % pair for pair in (
        ('code', 'none' if code is None else '%d' % code),
        ('meaning', state.get('meaning') or 'none'),
        ('identity', quoted(text_bytes(state.get('identity')))),
        ('file name', quoted(text_bytes(state.get('file_name'))))))


def scan_text_of(data):
    """The scan's findings in one line, for a failure message."""
    parts = []
    for disk in data['disks']:
        if disk.get('records') is True:
            parts.append('%s: records found' % disk.get('device'))
        else:
            parts.append('%s: %s' % (disk.get('device'), (disk.get('message') or '').rstrip('\n')))
    return '; '.join(parts) or 'no disk in /proc/partitions'


def scan_error(data, step):
    """Why the scan could not read the disks, or None when it could."""
    error = data.get('error') if isinstance(data, dict) else None
    if step.rc == SCAN_UNREADABLE or error:
        if isinstance(error, dict):
            error = error.get('detail') or error.get('message')
        return (to_text(error or '').strip() or step.stderr.strip() or
                'pelmora-show --scan ended with exit code %d' % step.rc)
    # An older scan ends with 4 and lists nothing when it cannot read
    # /proc/partitions, and says so only on standard error.
    if step.rc == SCAN_NO_RECORDS and not data.get('disks') and step.stderr.strip():
        return step.stderr.strip()
    return None


def scan_result(step):
    """pelmora-show --scan --json's JSON; a failure when the scan could not run
    or could not read the disks."""
    try:
        data = json.loads(step.stdout)
    except ValueError:
        data = None
    why = scan_error(data if isinstance(data, dict) else {}, step) if step.rc != 0 else None
    if why is not None:
        raise Failure(msg='pelmora-show --scan could not read the disks: %s' % why, **step.run())
    if not isinstance(data, dict) or not isinstance(data.get('disks'), list) or \
            step.rc not in (0, SCAN_NO_RECORDS):
        message = step.stderr.strip('\n') or 'no JSON object'
        raise Failure(msg='pelmora-show --scan cannot run: %s' % message, **step.run())
    return data


def disk_path(disk):
    """A disk of the scan by its /dev/disk/by-id name where the scan gives one,
    else by its /dev path."""
    return disk.get('by_id') or disk['device']


def scan_findings(data):
    """The disks with the records, and the boot disk (None unless exactly one holds them)."""
    holding = [disk for disk in data['disks'] if disk.get('records') is True]
    boot = disk_path(holding[0]) if len(holding) == 1 else None
    return holding, boot


def scan(action, show_given):
    """pelmora-show --scan --json on the host: the path of pelmora-show and the scan's JSON."""
    steps = run_script(action, locate_text('show', 'pelmora-show', show_given) +
                       'step scan "$show" --scan --json\n')
    show = found_program(steps, 'show', 'pelmora-show')
    return show, scan_result(steps['scan'])


# For device=auto, the scan and the first look at the disk in one script: the
# shell takes the disk from the scan's drvmap.inf line, and the controller
# then holds that to what it reads in the scan's JSON itself.
AUTO_DRIVE = r'''step scan "$show" --scan --json
link=$(sed -n 's/.*"drive_map_line": *"80=\([^"\\]*\)".*/\1/p' "$d/.out")
[ -n "$link" ] || exit 0
step cwd drive "$link" || exit 0
cwd=$d
step link printf '%s' "$link"
'''


def drive_map_path(data):
    """The path of the scan's drvmap.inf line, None without one."""
    line = data.get('drive_map_line')
    return line[3:] if isinstance(line, str) and line.startswith('80=') else None


def auto_link(steps, data):
    """The path the script used for device=auto, where it is the scan's; else None."""
    step = steps.get('link')
    path = drive_map_path(data)
    if step is None or path is None or step.stdout != path:
        return None
    return path


def auto_device(data):
    """The one disk that holds the records, for device=auto; a failure listing
    what the scan found when none or several do."""
    holding, boot = scan_findings(data)
    if boot is None:
        count = 'no disk holds' if not holding else '%d disks hold' % len(holding)
        raise Failure(msg='device=auto: %s the records (%s)' % (count, scan_text_of(data)),
                      disks=data['disks'], drive_map_line=data.get('drive_map_line'))
    return boot


def checked_device(device):
    if device is not None and device != AUTO and not device.startswith('/'):
        raise Failure(msg='device must be an absolute path or auto, not %s' % device)


class PelmoraAction(ActionBase):
    """An action plugin of the collection: its options checked as a module's
    would be, a Failure turned into a failed result, and the connection's
    temporary directory left alone (nothing is transferred)."""

    TRANSFERS_FILES = False
    _requires_connection = True
    ARGUMENT_SPEC = {}
    CONSTRAINTS = {}

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        self._supports_async = False
        result = super(PelmoraAction, self).run(tmp, task_vars)
        del tmp
        try:
            dummy, options = self.validate_argument_spec(argument_spec=self.ARGUMENT_SPEC, **self.CONSTRAINTS)
        except AnsibleActionFail as error:
            result.update(failed=True, msg=to_text(error))
            return result
        try:
            result.update(self.carry_out(options))
        except Failure as failed:
            result.update(failed.result)
        return result

    @property
    def check_mode(self):
        return bool(self._task.check_mode)

    @property
    def diff_mode(self):
        return bool(self._task.diff)

    def carry_out(self, options):
        raise NotImplementedError()
