# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

"""What the pelmora.boot modules share: pelmora's reading of its command line,
the drive map they hand to pelmora and pelmora-show, and pelmora-show's JSON.

The modules never open the disk themselves: pelmora and pelmora-show do,
through a drvmap.inf in the directory they run in.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import shutil
import tempfile

from ansible.module_utils.common.text.converters import to_bytes, to_native

IDENTITY_LENGTH = 25
FILE_NAME_LENGTH = 63
ENTRY_FIRST = 1
ENTRY_LAST = 255
IDENTITY_CODE = 255

# Keyword option, the word written on pelmora's command line, its code.
KEYWORDS = {
    'next': (b'/Next', 254),
    'shutdown': (b'/Shutdown', 253),
    'none': (b'/None', 252),
}
# pelmora compares them in this order, each over its own length only.
KEYWORD_ORDER = ((b'/NEXT', 254), (b'/SHUTDOWN', 253), (b'/NONE', 252))
MEANINGS = {0: 'nothing stored', 252: '/None', 253: '/Shutdown', 254: '/Next', IDENTITY_CODE: 'the boot item identity'}

NOREBOOT = (b'/NOREBOOT', b'/noreboot')
IMS = (b'/ims=', b'/IMS=')
RUN = (b'/run=', b'/RUN=')
SWITCH_LENGTH = 5
# strtoul skips these before the number; after it, pelmora skips blanks only.
SPACES = (b' ', b'\t', b'\n', b'\v', b'\f', b'\r')
UNSIGNED_LONG_MAX = 0xFFFFFFFF

LINK_NAME = 'disk'
DRIVE_MAP = 'drvmap.inf'
# The keys of pelmora-show's JSON that describe the stored selection.
SELECTION_KEYS = ('code', 'meaning', 'identity', 'file_name')


def _strtoul(data):
    """strtoul on a 32-bit unsigned long: the value and the index after the digits
    (0 when there are none)."""
    at = 0
    while at < len(data) and data[at:at + 1] in SPACES:
        at += 1
    negative = data[at:at + 1] == b'-'
    if data[at:at + 1] in (b'+', b'-'):
        at += 1
    start = at
    while at < len(data) and b'0' <= data[at:at + 1] <= b'9':
        at += 1
    if at == start:
        return 0, 0
    value = int(data[start:at])
    if value > UNSIGNED_LONG_MAX:
        return UNSIGNED_LONG_MAX, at
    if negative:
        value = (-value) & UNSIGNED_LONG_MAX
    return value, at


def _find_first_form(data, forms):
    """Where the first form occurs; only when it does not, where the second does."""
    at = data.find(forms[0])
    return at if at >= 0 else data.find(forms[1])


def _ascii_upper(data):
    out = bytearray(data)
    for at, byte in enumerate(out):
        if 0x61 <= byte <= 0x7A:
            out[at] = byte - 0x20
    return bytes(out)


def keyword_code(identity):
    """The code pelmora stores for an identity text that starts with a keyword, else None."""
    for keyword, code in KEYWORD_ORDER:
        if _ascii_upper(identity[:len(keyword)]) == keyword:
            return code
    return None


def read_command_line(data):
    """How pelmora reads its joined command line (bytes): the selection number,
    the code it stores, the identity, the switch and file name, and /noreboot."""
    number, end = _strtoul(data)
    while data[end:end + 1] == b' ':
        end += 1
    if end < len(data) and data[end:end + 1] != b'/':
        number = 0
    number &= 0xFF
    reading = dict(number=number, noreboot=False, conflict=False, switch=None, file_name=b'')
    cut = _find_first_form(data, NOREBOOT)
    if cut >= 0:
        reading['noreboot'] = True
        data = data[:cut]
    ims = _find_first_form(data, IMS)
    run = _find_first_form(data, RUN)
    if ims >= 0 and run >= 0:
        reading.update(conflict=True, code=None, identity=None)
        return reading
    if ims >= 0:
        name = data[ims + SWITCH_LENGTH:ims + SWITCH_LENGTH + FILE_NAME_LENGTH]
        reading.update(switch='ims', file_name=name.split(b'.')[0])
        data = data[:ims]
    elif run >= 0:
        name = data[run + SWITCH_LENGTH:run + SWITCH_LENGTH + FILE_NAME_LENGTH]
        reading.update(switch='run', file_name=name)
        data = data[:run]
    reading['identity'] = data[:IDENTITY_LENGTH]
    reading['code'] = number or keyword_code(reading['identity']) or IDENTITY_CODE
    return reading


def command_line(request):
    """pelmora's one argument for the request: the selection, the switch with its
    file name, and /noreboot, with no blank in between."""
    if request.get('entry') is not None:
        text = to_bytes('%d' % request['entry'])
    elif request.get('keyword') is not None:
        text = KEYWORDS[request['keyword']][0]
    else:
        text = to_bytes(request['identity'], errors='surrogate_or_strict')
    if request.get('image') is not None:
        text += IMS[0] + to_bytes(request['image'], errors='surrogate_or_strict')
    elif request.get('program') is not None:
        text += RUN[0] + to_bytes(request['program'], errors='surrogate_or_strict')
    return text + NOREBOOT[1]


def wanted(request):
    """The reading of the command line that the request asks for."""
    want = dict(noreboot=True, conflict=False, switch=None, file_name=b'', identity=None)
    if request.get('entry') is not None:
        want.update(number=request['entry'], code=request['entry'])
    elif request.get('keyword') is not None:
        want.update(number=0, code=KEYWORDS[request['keyword']][1])
    else:
        want.update(number=0, code=IDENTITY_CODE,
                    identity=to_bytes(request['identity'], errors='surrogate_or_strict'))
    if request.get('image') is not None:
        image = to_bytes(request['image'], errors='surrogate_or_strict')
        want.update(switch='ims', file_name=image.split(b'.')[0])
    elif request.get('program') is not None:
        want.update(switch='run', file_name=to_bytes(request['program'], errors='surrogate_or_strict'))
    return want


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


def describe(reading):
    """A reading of the command line in words."""
    if reading['conflict']:
        return 'both /ims= and /run=, which pelmora refuses'
    if reading['number']:
        words = 'entry number %d' % reading['number']
    elif reading['code'] == IDENTITY_CODE:
        words = 'the identity %s' % quoted(reading['identity'])
    else:
        words = 'the keyword %s' % MEANINGS[reading['code']]
    if reading['switch'] == 'ims':
        words += ' with the image %s' % quoted(reading['file_name'])
    elif reading['switch'] == 'run':
        words += ' with the program %s' % quoted(reading['file_name'])
    if not reading['noreboot']:
        words += ' and a restart'
    return words


def _same_reading(reading, want):
    keys = ['number', 'code', 'switch', 'file_name', 'noreboot', 'conflict']
    if want['identity'] is not None:
        keys.append('identity')
    return all(reading[key] == want[key] for key in keys)


def _text_refusal(name, value, limit):
    data = to_bytes(value, errors='surrogate_or_strict')
    if b'\0' in data:
        return '%s holds a zero byte, which would end pelmora\'s command line there' % name
    for switch in NOREBOOT + IMS + RUN:
        if switch in data:
            return ('%s %s holds %s, which pelmora takes as its switch wherever it stands'
                    % (name, quoted(data), to_native(switch)))
    if len(data) > limit:
        return ('%s %s is %d bytes long; pelmora keeps only its first %d, %s'
                % (name, quoted(data), len(data), limit, quoted(data[:limit])))
    return None


def refusal(request):
    """Why pelmora would not do what the request asks, or None when it would."""
    entry = request.get('entry')
    if entry is not None and not ENTRY_FIRST <= entry <= ENTRY_LAST:
        return 'entry must be a number from %d to %d, not %d' % (ENTRY_FIRST, ENTRY_LAST, entry)
    for name, limit in (('identity', IDENTITY_LENGTH), ('image', FILE_NAME_LENGTH), ('program', FILE_NAME_LENGTH)):
        if request.get(name) is not None:
            why = _text_refusal(name, request[name], limit)
            if why:
                return why
    identity = request.get('identity')
    if identity is not None and not identity:
        return 'identity is empty: pelmora would store an empty identity, which names no boot item'
    if identity is not None and identity.startswith('--'):
        return 'identity %s begins with "--", which pelmora refuses as an unknown option' % quoted(
            to_bytes(identity, errors='surrogate_or_strict'))
    line = command_line(request)
    reading = read_command_line(line)
    want = wanted(request)
    if not _same_reading(reading, want):
        return 'pelmora would read %s as %s, not as %s' % (quoted(line), describe(reading), describe(want))
    return None


def text_bytes(value):
    """The bytes of a text from pelmora-show's JSON, which gives each byte as the
    code point of the same value."""
    return None if value is None else value.encode('latin-1')


def state_of(data, device=None):
    """The stored state in pelmora-show's JSON, without preview and error; the
    device named as the caller named it rather than by the private link."""
    state = dict((key, value) for key, value in data.items() if key not in ('preview', 'error'))
    if device is not None and 'device' in state:
        state['device'] = device
    return state


def predicted(before, preview, want):
    """The state after the change that pelmora-show's preview describes."""
    after = dict(before)
    for key, change in preview.get('fields', {}).items():
        after[key] = change['new']
    if not preview.get('changes'):
        return after
    if want['identity'] is not None and after.get('identity_field') is not None:
        after['identity_field'] = after['identity']
    if after.get('file_name') is not None:
        after['file_name_terminated'] = True
    return after


def preview_refusal(after, preview, want):
    """Why the preview shows something other than what the request asks, or None."""
    if preview.get('restart'):
        return 'pelmora-show says pelmora would restart the machine'
    if after.get('code') != want['code']:
        return 'pelmora-show says pelmora would store the code %s, not %d' % (after.get('code'), want['code'])
    if want['identity'] is not None and text_bytes(after.get('identity')) != want['identity']:
        return 'pelmora-show says pelmora would store the identity %s, not %s' % (
            quoted(text_bytes(after.get('identity'))), quoted(want['identity']))
    stored = text_bytes(after.get('file_name'))
    if (stored is not None or want['file_name']) and stored != want['file_name']:
        return 'pelmora-show says pelmora would store the file name %s, not %s' % (
            quoted(stored), quoted(want['file_name']))
    return None


def state_text(state):
    """The stored selection as readable lines, for diff mode."""
    code = state.get('code')
    return ''.join('%s: %s\n' % pair for pair in (
        ('code', 'none' if code is None else '%d' % code),
        ('meaning', state.get('meaning') or 'none'),
        ('identity', quoted(text_bytes(state.get('identity')))),
        ('file name', quoted(text_bytes(state.get('file_name'))))))


# Where the install role and the Debian package put the programs; sudo's
# secure_path may lack one of them.
PROGRAM_DIRS = ['/usr/local/sbin', '/usr/sbin', '/sbin']
BY_ID_DIRECTORY = '/dev/disk/by-id'
AUTO = 'auto'
# pelmora-show --scan ends with 4 when no disk holds the records.
SCAN_NO_RECORDS = 4


def find_program(module, given, name):
    """The program the option names, else the one on PATH, in /usr/local/sbin, /usr/sbin or /sbin."""
    if given:
        return given
    return module.get_bin_path(name, required=True, opt_dirs=PROGRAM_DIRS)


def run_program(module, args, cwd=None):
    """A program's exit code, output and errors, as rc, stdout and stderr."""
    rc, out, err = module.run_command(args, cwd=cwd, expand_user_and_vars=False, ignore_invalid_cwd=False)
    return dict(rc=rc, stdout=out, stderr=err)


def _by_id_link(device):
    """The first link in /dev/disk/by-id, by name, to the device; None without one."""
    try:
        names = sorted(os.listdir(BY_ID_DIRECTORY))
    except OSError:
        return None
    target = os.path.realpath(device)
    for name in names:
        link = os.path.join(BY_ID_DIRECTORY, name)
        if os.path.islink(link) and os.path.realpath(link) == target:
            return link
    return None


def disk_path(disk):
    """A disk of the scan by its /dev/disk/by-id name where it has one, else by its /dev path.
    A scan that gives the name (a member such as by_id, null where the disk has
    none) knows it from udev; an older one gives none, and the links are looked at."""
    named = sorted(key for key in disk if 'by_id' in key)
    if named:
        return disk[named[0]] or disk['device']
    return _by_id_link(disk['device']) or disk['device']


def run_scan(module, show):
    """pelmora-show --scan --json: its JSON, or a failure when the scan cannot run."""
    run = run_program(module, [show, '--scan', '--json'])
    try:
        data = json.loads(run['stdout'])
    except ValueError:
        data = None
    if not isinstance(data, dict) or not isinstance(data.get('disks'), list) or \
            run['rc'] not in (0, SCAN_NO_RECORDS):
        message = run['stderr'].strip('\n') or 'no JSON object'
        module.fail_json(msg='pelmora-show --scan cannot run: %s' % message, **run)
    return data


def scan_findings(data):
    """What the scan found: the disks with the records, the boot disk (None unless
    exactly one holds them), and the scan's words for that."""
    holding = [disk for disk in data['disks'] if disk.get('records') is True]
    boot = disk_path(holding[0]) if len(holding) == 1 else None
    return holding, boot


def scan_text(data):
    """The scan's findings in one line, for a failure message."""
    parts = []
    for disk in data['disks']:
        if disk.get('records') is True:
            parts.append('%s: records found' % disk.get('device'))
        else:
            parts.append('%s: %s' % (disk.get('device'), (disk.get('message') or '').rstrip('\n')))
    return '; '.join(parts) or 'no disk in /proc/partitions'


def auto_device(module, show):
    """The one disk that holds the records, for device=auto; a failure listing what
    the scan found when none or several do."""
    data = run_scan(module, show)
    holding, boot = scan_findings(data)
    if boot is None:
        count = 'no disk holds' if not holding else '%d disks hold' % len(holding)
        module.fail_json(msg='device=auto: %s the records (%s)' % (count, scan_text(data)),
                         disks=data['disks'], drive_map_line=data.get('drive_map_line'))
    return boot


def open_drive(module, device, chdir):
    """The directory to run pelmora and pelmora-show in, and the private directory
    to remove afterwards (None for chdir). For a device, the private directory
    holds a short link to it and a drvmap.inf naming that link, so that a device
    path of any length works."""
    if chdir is not None:
        if not os.path.isdir(chdir):
            module.fail_json(msg='chdir %s is not a directory' % chdir)
        return chdir, None
    if not os.path.isabs(device):
        module.fail_json(msg='device must be an absolute path or auto, not %s' % device)
    private = tempfile.mkdtemp(prefix='pelmora-')
    try:
        os.symlink(device, os.path.join(private, LINK_NAME))
        # Mode 0600 whatever the umask: run as root, pelmora takes only a
        # drvmap.inf that nobody but root may write.
        fd = os.open(os.path.join(private, DRIVE_MAP), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, 'wb') as drive_map:
            drive_map.write(b'80=' + to_bytes(LINK_NAME) + b'\n')
    except (IOError, OSError) as error:
        shutil.rmtree(private, ignore_errors=True)
        module.fail_json(msg='cannot prepare the drive map for %s: %s' % (device, to_native(error)))
    return private, private


def close_drive(private):
    if private is not None:
        shutil.rmtree(private, ignore_errors=True)


def run_show(module, program, cwd, words=None, save=None):
    """pelmora-show --json in cwd, with a selection when words is given: its JSON,
    and its rc, stdout and stderr."""
    args = [program, '--json']
    if save is not None:
        args += ['--save', save]
    if words is not None:
        args += ['--', words]
    run = run_program(module, args, cwd)
    try:
        data = json.loads(run['stdout'])
    except ValueError:
        data = None
    if not isinstance(data, dict):
        module.fail_json(msg='pelmora-show gave no JSON object (exit code %d)' % run['rc'], **run)
    return data, run


def failure(data, run):
    """pelmora's failure that pelmora-show reports (the preview's, else the run's
    own), as fail_json arguments; None when there is none."""
    found = data.get('preview')
    if found is None:
        found = data.get('error')
    if found is None or found.get('exit_code') == 0:
        return None
    message = found.get('message', '').rstrip('\n')
    return dict(run, msg=message or found.get('detail', ''), exit_code=found.get('exit_code'),
                detail=found.get('detail', ''))
