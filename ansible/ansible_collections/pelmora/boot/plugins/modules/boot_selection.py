#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: boot_selection
short_description: Choose what the boot manager starts at the next boot, with pelmora
version_added: 1.0.0
description:
  - Stores a boot selection in the boot manager's records on BIOS drive 0x80 by running
    C(pelmora) with C(/noreboot), after C(pelmora-show --json) has shown what that run would change.
  - Nothing is written when no byte would change, or in check mode. The module never restarts the
    machine; chain M(ansible.builtin.reboot) to a task that reports a change, or use the role
    C(pelmora.boot.reboot_into).
  - The module builds pelmora's command line as one argument, the selection followed by the switches
    with no blank in between, and never through a shell. It refuses, before anything is written, a
    request that pelmora would read differently from what it asks (an identity that reads as an entry
    number or a keyword, a text holding one of pelmora's switches, a text that pelmora would cut), and
    one that pelmora would fail with, in which case C(msg) holds pelmora's message.
  - When pelmora itself fails, the module reads the disk again; C(changed) is true only when its sectors
    differ from those read before the write, and C(selection) is what is stored now.
  - The module itself never opens the disk; C(pelmora) and C(pelmora-show) do.
author:
  - pelmora developers (@pelmora)
requirements:
  - pelmora 1.0.0 or later on the managed node, run as root.
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.actiongroups
  - pelmora.boot.pelmora
attributes:
  check_mode:
    description: Can run in check mode and return the selection it would store.
    support: full
  diff_mode:
    description: Returns the stored selection before and after as text, under a header that names the device.
    support: full
  action_group:
    description: Part of the action group C(pelmora.boot.pelmora), for C(module_defaults).
    support: full
    membership:
      - pelmora.boot.pelmora
  platform:
    description: Linux on x86 PCs with the boot manager on BIOS drive 0x80.
    support: full
    platforms: posix
options:
  entry:
    description:
      - Select the boot item with this entry number, from 1 to 255.
      - The numbers 252 to 255 store the same codes as the keywords and the identity selection.
      - Exactly one of C(entry), C(identity) and C(keyword) is required; mutually exclusive with
        C(identity) and C(keyword).
    type: int
  identity:
    description:
      - Select the boot item with this identity text, at most 25 bytes.
      - Refused when pelmora would read it as something else, for instance C(2000), C(3/x) or C( 7) (entry
        numbers), C(/next) or C(/Shutdownx) (keywords), C(a/noreboot) or C(a/ims=x) (switches),
        or when it is longer than 25 bytes or empty.
      - The limit counts the bytes of the text in UTF-8, not its characters, and the module compares the
        stored bytes with those. C(Système principal) is 17 characters but 18 bytes; an identity of 25
        characters with one accented letter is 26 bytes and refused. pelmora-show gives the stored
        identity back one code point per byte, so C(selection.identity) is then C(SystÃ¨me principal);
        C(selection.identity | ansible.builtin.b64encode(encoding='latin-1') | ansible.builtin.b64decode)
        gives the text again.
      - Mutually exclusive with C(entry) and C(keyword).
    type: str
  keyword:
    description:
      - Select by keyword, C(/Next), C(/Shutdown) or C(/None) on pelmora's command line.
      - Mutually exclusive with C(entry) and C(identity).
    type: str
    choices: [next, shutdown, none]
  image:
    description:
      - The file name of pelmora's C(/ims=) switch, at most 63 bytes. pelmora stores it up to its first dot.
      - Without C(image) and C(program), pelmora clears a stored file name where the parm string has room for one.
      - Mutually exclusive with C(program).
    type: str
  program:
    description:
      - The file name of pelmora's C(/run=) switch, at most 63 bytes, stored whole.
      - Mutually exclusive with C(image).
    type: str
  backup:
    description:
      - Before a write, save sectors 0 to 62 with C(pelmora-show --save) into a new file in C(backup_dir),
        mode 0600, and return its name in C(backup_file).
      - No backup is made when nothing changes, or in check mode.
    type: bool
    default: false
  backup_dir:
    description:
      - The directory for backups, an absolute path.
      - Created where it does not exist, with mode 0700, as is each directory made on the way.
      - Refused when it is owned by a user other than root or the user the module runs as, when the group
        or others may write to it, when a part of the path is a symbolic link, and when it lies below a
        directory that others may write to without the sticky bit, since another user could then replace
        the backup with other bytes.
    type: path
    default: /var/backups/pelmora
  pelmora:
    description:
      - The pelmora program.
      - By default it is looked for on PATH, then in /usr/local/sbin, /usr/sbin and /sbin.
    type: path
notes:
  - The selection pelmora-show previews is checked again after the write; the module fails when the stored
    selection differs from the preview.
  - Texts in C(selection) and C(previous) come from pelmora-show's JSON, which gives every byte as the
    code point of the same value (U+0000 to U+00FF); encoding them as Latin-1 gives the bytes back.
    The identity given to the module is compared with them as UTF-8 bytes.
seealso:
  - module: pelmora.boot.boot_selection_info
  - module: pelmora.boot.boot_disk_info
  - module: ansible.builtin.reboot
'''

EXAMPLES = r'''
- name: Boot Linux next
  pelmora.boot.boot_selection:
    identity: Linux
    device: /dev/disk/by-id/ata-WDC_WD5000AAKX-001CA0_WD-WCAYUJ123456
    backup: true
  register: boot

- name: Restart into it
  ansible.builtin.reboot:
  when: boot is changed

- name: Entry 2 with the image backup.ims (stored as "backup"), through an existing drvmap.inf
  pelmora.boot.boot_selection:
    entry: 2
    image: backup.ims
    chdir: /root/pelmora

- name: On to the next item, on the one disk that holds the records
  pelmora.boot.boot_selection:
    keyword: next
    device: auto

- name: An identity with a letter outside ASCII (18 bytes in UTF-8, of the 25 allowed)
  pelmora.boot.boot_selection:
    identity: Système principal
    device: auto
  register: boot

- name: The stored identity comes back one code point per byte; Latin-1 gives the bytes back
  ansible.builtin.debug:
    msg: "{{ boot.selection.identity | ansible.builtin.b64encode(encoding='latin-1') | ansible.builtin.b64decode }}"

- name: Go back to what was stored before
  pelmora.boot.boot_selection:
    identity: "{{ boot.previous.identity }}"
    device: auto
  when: boot.previous.meaning == 'identity'
'''

RETURN = r'''
changed:
  description: Whether pelmora wrote (or, in check mode, would write) a changed byte.
  returned: always
  type: bool
selection:
  description:
    - The stored state after the run (in check mode, as it would be), as C(pelmora-show --json) gives it,
      without C(preview); C(device) is the path given in C(device) (the boot disk for C(device=auto)) or the
      one in drvmap.inf.
    - After a failed pelmora run, what the disk holds now.
  returned: success, and when pelmora fails
  type: dict
  contains:
    code:
      description: The selection code, 0 to 255.
      type: int
    meaning:
      description: What the code selects, one of C(entry), C(none), C(shutdown), C(next), C(identity), C(nothing).
      type: str
    identity:
      description: The identity field up to its first zero byte.
      type: str
    file_name:
      description: The stored file name, null where the parm string has no room for one.
      type: str
  sample:
    drive_map_entry: 0
    device: /dev/bootdisk
    header_sector: 1
    sectors_to_write: 0
    sectors_written_back: 63
    mpt_entries: 2
    mbft_entries: 2
    mdt_entries: 4
    embrl_index: 4
    embrl_offset: 893
    embrl_sector: 1
    parm_length: 80
    code: 255
    meaning: identity
    identity: Linux
    identity_field: Linux
    file_name: ""
    file_name_terminated: true
    file_name_room: 38
previous:
  description: The stored state before the run, with the same keys as C(selection).
  returned: when the records were read
  type: dict
backup_file:
  description: The file that holds sectors 0 to 62 as they were before the write.
  returned: when C(backup) is true and the selection was written
  type: str
  sample: /var/backups/pelmora/sectors-0-62-20261221T043200.123456.bin
command_line:
  description: The one argument given (or that would be given) to pelmora.
  returned: when the options are valid
  type: str
  sample: Linux/ims=backup.cfg/noreboot
device:
  description: The disk the module worked on, the path given in C(device) or, for C(device=auto), the boot disk found.
  returned: when C(device) is given
  type: str
  sample: /dev/disk/by-id/ata-WDC_WD5000AAKX-001CA0_WD-WCAYUJ123456
rc:
  description:
    - The exit code of the program that failed, C(pelmora) or C(pelmora-show); for pelmora-show's preview it
      is the exit code pelmora would end with.
  returned: when pelmora or pelmora-show fails or would fail
  type: int
  sample: 4
stdout:
  description: The standard output of the program that failed.
  returned: when pelmora or pelmora-show fails or would fail
  type: str
stderr:
  description: The standard error of the program that failed.
  returned: when pelmora or pelmora-show fails or would fail
  type: str
  sample: 'pelmora-show: no "EMBR" at byte 512 (sector 1) or at byte 1024 (sector 2)'
exit_code:
  description: The same value as C(rc), kept for the playbooks of version 1.0.0.
  returned: when pelmora fails or would fail
  type: int
  sample: 4
detail:
  description: pelmora-show's diagnosis of pelmora's failure; the disk is named by the module's private link C(disk).
  returned: when pelmora would fail
  type: str
  sample: 'cannot open "disk": No such file or directory'
diff:
  description:
    - The stored selection before and after, as lines of text (code, meaning, identity, file name), the
      meaning as in C(selection.meaning); the headers name the device.
  returned: in diff mode
  type: dict
  sample:
    before_header: /dev/bootdisk (boot selection before)
    after_header: /dev/bootdisk (boot selection after)
    before: "code: 2\nmeaning: entry\nidentity: \"Windows 98 SE\"\nfile name: \"\"\n"
    after: "code: 255\nmeaning: identity\nidentity: \"Linux\"\nfile name: \"\"\n"
'''


import datetime
import errno
import filecmp
import os
import shutil
import stat
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_native, to_text
from ansible_collections.pelmora.boot.plugins.module_utils.pelmora import (
    AUTO, auto_device, close_drive, command_line, failure, find_program, open_drive, predicted, preview_refusal,
    refusal, run_program, run_show, state_of, state_text, wanted)

SELECTIONS = ('entry', 'identity', 'keyword')
FILE_NAMES = ('image', 'program')
DRIVES = ('device', 'chdir')
BACKUP_DIR_MODE = 0o700


def path_parts(path):
    """The path and every directory above it, the top first."""
    parts = []
    while True:
        parts.insert(0, path)
        parent = os.path.dirname(path)
        if parent == path:
            return parts
        path = parent


def backup_dir_refusal(path):
    """Why a backup in path could be replaced by another user, or None; each
    directory of the path that does not exist yet is left out."""
    if not os.path.isabs(path):
        return 'backup_dir must be an absolute path, not %s' % path
    parts = path_parts(os.path.normpath(path))
    for part in parts:
        try:
            status = os.lstat(part)
        except OSError:
            return None
        if stat.S_ISLNK(status.st_mode):
            return 'backup_dir %s is reached through the symbolic link %s' % (path, part)
        if not stat.S_ISDIR(status.st_mode):
            return 'backup_dir %s: %s is not a directory' % (path, part)
        if part == parts[-1]:
            return own_dir_refusal(path, status)
        if status.st_mode & stat.S_IWOTH and not status.st_mode & stat.S_ISVTX:
            return 'backup_dir %s lies below %s, which others may write to (and which has no sticky bit)' % (
                path, part)
    return None


def own_dir_refusal(path, status):
    if status.st_uid not in (0, os.geteuid()):
        return 'backup_dir %s is owned by the user ID %d, not by root or the user the module runs as' % (
            path, status.st_uid)
    if status.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return 'backup_dir %s may be written to by its group or by others (mode %04o)' % (
            path, stat.S_IMODE(status.st_mode))
    return None


def make_backup_dir(module, path):
    why = backup_dir_refusal(path)
    if why:
        module.fail_json(msg='refused: ' + why, changed=False)
    for part in path_parts(os.path.normpath(path)):
        if os.path.isdir(part):
            continue
        try:
            os.mkdir(part, BACKUP_DIR_MODE)
            os.chmod(part, BACKUP_DIR_MODE)
        except OSError as error:
            if error.errno != errno.EEXIST:
                module.fail_json(msg='cannot create backup_dir %s: %s' % (path, to_native(error)), changed=False)
    why = backup_dir_refusal(path)
    if why:
        module.fail_json(msg='refused: ' + why, changed=False)


def backup_name(path):
    stamp = datetime.datetime.now().strftime('%Y%m%dT%H%M%S.%f')
    return os.path.join(path, 'sectors-0-62-%s.bin' % stamp)


def save_sectors(module, show, cwd, words, preview, name, result):
    """Save the sectors with pelmora-show, which previews the change on the very
    sectors it saves; they must still be the ones the first preview saw."""
    data, run = run_show(module, show, cwd, words, save=name)
    found = failure(data, run)
    if found is not None:
        found['backup_file'] = name if os.path.exists(name) else None
        module.fail_json(**dict(result, **found))
    if data.get('preview', {}).get('changes') != preview.get('changes'):
        module.fail_json(msg='the records changed between the preview and the backup; nothing was written',
                         **dict(result, backup_file=name))


def written_since(module, show, cwd, before):
    """The stored state now and whether sectors 0 to 62 differ from the saved ones."""
    scratch = tempfile.mkdtemp(prefix='pelmora-')
    try:
        now = os.path.join(scratch, 'now.bin')
        data, run = run_show(module, show, cwd, save=now)
        if not os.path.exists(now):
            return data, run, None
        return data, run, not filecmp.cmp(before, now, shallow=False)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run_pelmora(module, show, program, cwd, words, before, result):
    """pelmora's run; after a failure, what the disk holds now."""
    run = run_program(module, [program, words], cwd)
    if run['rc'] == 0:
        return
    message = run['stdout'].strip('\n') or run['stderr'].strip('\n')
    data, dummy, changed = written_since(module, show, cwd, before)
    result.update(run, changed=changed is not False, exit_code=run['rc'],
                  selection=state_of(data, result.get('device')))
    if changed is None:
        result['detail'] = 'the disk could not be read again after the failure'
    module.fail_json(msg=message or 'pelmora ended with exit code %d' % run['rc'], **result)


def verify(module, show, cwd, words, expected, result):
    """Read the selection back; the same command line must now change nothing."""
    data, run = run_show(module, show, cwd, words)
    after = state_of(data, result.get('device'))
    found = failure(data, run)
    if found is not None or after != expected or data.get('preview', {}).get('changes', True):
        module.fail_json(msg='pelmora-show reads back a selection other than the one previewed',
                         expected=expected, **dict(result, selection=after))
    return after


def selection_diff(device, before, after):
    return dict(before=state_text(before), after=state_text(after),
                before_header='%s (boot selection before)' % device,
                after_header='%s (boot selection after)' % device)


def command_text(request):
    return to_text(command_line(request), errors='surrogate_or_strict')


def preview_change(module, show, cwd, request, result):
    """The stored state, pelmora-show's preview of the request and the state it predicts."""
    data, run = run_show(module, show, cwd, command_line(request))
    before = state_of(data, result.get('device'))
    found = failure(data, run)
    if found is not None:
        module.fail_json(previous=before, **dict(result, **found))
    preview = data.get('preview')
    if preview is None:
        module.fail_json(msg='pelmora-show gave no preview', previous=before, **result)
    after = predicted(before, preview, wanted(request))
    why = preview_refusal(after, preview, wanted(request))
    if why:
        module.fail_json(msg='refused: ' + why, previous=before, **result)
    return before, preview, after


def write(module, show, program, cwd, request, preview, expected, result):
    """The backup or a private copy of the sectors, pelmora's run and the read-back
    of the expected state; until pelmora has run, result holds the state before."""
    words = command_line(request)
    scratch = None
    if module.params['backup']:
        make_backup_dir(module, module.params['backup_dir'])
        saved = backup_name(module.params['backup_dir'])
        result['backup_file'] = saved
    else:
        scratch = tempfile.mkdtemp(prefix='pelmora-')
        saved = os.path.join(scratch, 'before.bin')
    try:
        save_sectors(module, show, cwd, words, preview, saved, result)
        run_pelmora(module, show, program, cwd, words, saved, result)
    finally:
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
    result['changed'] = True
    return verify(module, show, cwd, words, expected, result)


def apply(module, show, program, cwd, request, device):
    result = dict(changed=False, command_line=command_text(request))
    if device is not None:
        result['device'] = device
    before, preview, after = preview_change(module, show, cwd, request, result)
    result['previous'] = before
    if module._diff:
        result['diff'] = selection_diff(before.get('device'), before, after)
    if not preview.get('changes') or module.check_mode:
        result.update(changed=bool(preview.get('changes')), selection=after)
        return result
    result['selection'] = before
    result['selection'] = write(module, show, program, cwd, request, preview, after, result)
    return result


def main():
    module = AnsibleModule(
        argument_spec=dict(
            entry=dict(type='int'),
            identity=dict(type='str'),
            keyword=dict(type='str', choices=['next', 'shutdown', 'none']),
            image=dict(type='str'),
            program=dict(type='str'),
            device=dict(type='path'),
            chdir=dict(type='path'),
            backup=dict(type='bool', default=False),
            backup_dir=dict(type='path', default='/var/backups/pelmora'),
            pelmora=dict(type='path'),
            pelmora_show=dict(type='path'),
        ),
        mutually_exclusive=[list(SELECTIONS), list(FILE_NAMES), list(DRIVES)],
        required_one_of=[list(SELECTIONS), list(DRIVES)],
        supports_check_mode=True,
    )
    request = dict((key, module.params[key]) for key in SELECTIONS + FILE_NAMES)
    why = refusal(request)
    if why:
        module.fail_json(msg='refused: ' + why, command_line=command_text(request))
    if module.params['backup']:
        why = backup_dir_refusal(module.params['backup_dir'])
        if why:
            module.fail_json(msg='refused: ' + why, command_line=command_text(request))
    show = find_program(module, module.params['pelmora_show'], 'pelmora-show')
    program = find_program(module, module.params['pelmora'], 'pelmora')
    device = module.params['device']
    if device == AUTO:
        device = auto_device(module, show)
    cwd, private = open_drive(module, device, module.params['chdir'])
    try:
        result = apply(module, show, program, cwd, request, device)
    finally:
        close_drive(private)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
