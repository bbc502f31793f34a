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
    machine; chain M(ansible.builtin.reboot) to a task that reports a change.
  - The module builds pelmora's command line as one argument, the selection followed by the switches
    with no blank in between, and never through a shell. It refuses, before anything is written, a
    request that pelmora would read differently from what it asks (an identity that reads as an entry
    number or a keyword, a text holding one of pelmora's switches, a text that pelmora would cut), and
    one that pelmora would fail with, in which case C(msg) holds pelmora's message.
  - The module itself never opens the disk; C(pelmora) and C(pelmora-show) do.
author:
  - The pelmora developers
requirements:
  - pelmora and pelmora-show 1.0.0 or later on the managed node, run as root (they open the disk).
attributes:
  check_mode:
    description: Can run in check mode and return the selection it would store.
    support: full
  diff_mode:
    description: Returns the stored selection before and after as text.
    support: full
  platform:
    description: Linux on x86 PCs with the boot manager on BIOS drive 0x80.
    platforms: posix
options:
  entry:
    description:
      - Select the boot item with this entry number.
      - The numbers 252 to 255 store the same codes as the keywords and the identity selection.
      - Exactly one of C(entry), C(identity) and C(keyword) is required.
    type: int
  identity:
    description:
      - Select the boot item with this identity text, at most 25 bytes.
      - Refused when pelmora would read it as something else, for instance C(2000), C(3/x) or C( 7) (entry
        numbers), C(/next) or C(/Shutdownx) (keywords), C(a/noreboot) or C(a/ims=x) (switches),
        or when it is longer than 25 bytes or empty.
    type: str
  keyword:
    description:
      - Select by keyword, C(/Next), C(/Shutdown) or C(/None) on pelmora's command line.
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
    type: str
  device:
    description:
      - The absolute path of the disk of BIOS drive 0x80, or of an image of it.
      - The module names it in a drvmap.inf of its own in a private temporary directory, through a short
        link, so that a path longer than drvmap.inf's 39 characters, such as one in /dev/disk/by-id, works.
      - Exactly one of C(device) and C(chdir) is required.
    type: path
  chdir:
    description:
      - A directory holding the drvmap.inf that pelmora and pelmora-show use.
    type: path
  backup:
    description:
      - Before a write, save sectors 0 to 62 with C(pelmora-show --save) into a new file in C(backup_dir),
        mode 0600, and return its name in C(backup_file).
      - No backup is made when nothing changes, or in check mode.
    type: bool
    default: false
  backup_dir:
    description:
      - The directory for backups, created with mode 0700 when it does not exist.
    type: path
    default: /var/backups/pelmora
  pelmora:
    description:
      - The pelmora program. By default it is looked for on PATH, then in /sbin, /usr/sbin and /usr/local/sbin.
    type: path
  pelmora_show:
    description:
      - The pelmora-show program, looked for like C(pelmora) by default.
    type: path
notes:
  - The selection pelmora-show previews is checked again after the write; the module fails when the stored
    selection differs from the preview.
  - Texts in C(selection) and C(previous) come from pelmora-show's JSON, which gives every byte as the
    code point of the same value (U+0000 to U+00FF); encoding them as Latin-1 gives the bytes back.
    The identity given to the module is compared with them as UTF-8 bytes.
seealso:
  - module: pelmora.boot.boot_selection_info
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

- name: On to the next item
  pelmora.boot.boot_selection:
    keyword: next
    device: /dev/bootdisk
'''

RETURN = r'''
changed:
  description: Whether pelmora wrote (or, in check mode, would write) a changed byte.
  returned: always
  type: bool
selection:
  description:
    - The stored state after the run (in check mode, as it would be), as C(pelmora-show --json) gives it,
      without C(preview); C(device) is the path given in C(device) or the one in drvmap.inf.
  returned: success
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
exit_code:
  description: The exit code pelmora ends (or would end) with.
  returned: when pelmora fails or would fail
  type: int
detail:
  description: pelmora-show's diagnosis of pelmora's failure.
  returned: when pelmora would fail
  type: str
  sample: no "EMBR" at byte 512 (sector 1) or at byte 1024 (sector 2)
diff:
  description: The stored selection before and after, as lines of text (code, meaning, identity, file name).
  returned: in diff mode
  type: dict
  sample:
    before: "code: 2\nmeaning: entry number 2\nidentity: \"Windows 98 SE\"\nfile name: \"\"\n"
    after: "code: 255\nmeaning: the boot item identity\nidentity: \"Linux\"\nfile name: \"\"\n"
'''

import datetime
import errno
import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_native, to_text
from ansible_collections.pelmora.boot.plugins.module_utils.pelmora import (
    close_drive, command_line, failure, find_program, open_drive, predicted, preview_refusal, refusal,
    run_show, state_of, state_text, wanted)

SELECTIONS = ('entry', 'identity', 'keyword')
FILE_NAMES = ('image', 'program')
DRIVES = ('device', 'chdir')
BACKUP_DIR_MODE = 0o700


def make_backup_dir(module, path):
    if os.path.isdir(path):
        return
    try:
        os.makedirs(path, BACKUP_DIR_MODE)
        os.chmod(path, BACKUP_DIR_MODE)
    except OSError as error:
        if error.errno != errno.EEXIST or not os.path.isdir(path):
            module.fail_json(msg='cannot create backup_dir %s: %s' % (path, to_native(error)))


def backup_name(path):
    stamp = datetime.datetime.now().strftime('%Y%m%dT%H%M%S.%f')
    return os.path.join(path, 'sectors-0-62-%s.bin' % stamp)


def save_backup(module, show, cwd, words, preview):
    """Save the sectors with pelmora-show, which previews the change on the very
    sectors it saves; they must still be the ones the first preview saw."""
    make_backup_dir(module, module.params['backup_dir'])
    name = backup_name(module.params['backup_dir'])
    data = run_show(module, show, cwd, words, save=name)
    found = failure(data)
    if found is not None:
        module.fail_json(backup_file=name if os.path.exists(name) else None, **found)
    if data.get('preview', {}).get('changes') != preview.get('changes'):
        module.fail_json(msg='the records changed between the preview and the backup; nothing was written',
                         backup_file=name)
    return name


def run_pelmora(module, show, program, cwd, words, result):
    rc, out, err = module.run_command([program, words], cwd=cwd, expand_user_and_vars=False,
                                      ignore_invalid_cwd=False)
    if rc != 0:
        message = out.strip('\n') or err.strip('\n')
        result['selection'] = state_of(run_show(module, show, cwd), module.params['device'])
        module.fail_json(msg=message or 'pelmora ended with exit code %d' % rc, exit_code=rc,
                         stdout=out, stderr=err, **result)


def verify(module, show, cwd, words, expected, device, result):
    """Read the selection back; the same command line must now change nothing."""
    data = run_show(module, show, cwd, words)
    after = state_of(data, device)
    found = failure(data)
    if found is not None or after != expected or data.get('preview', {}).get('changes', True):
        module.fail_json(msg='pelmora-show reads back a selection other than the one previewed',
                         expected=expected, **dict(result, selection=after))
    return after


def selection_diff(before, after):
    return dict(before=state_text(before), after=state_text(after),
                before_header='boot selection before', after_header='boot selection after')


def command_text(request):
    return to_text(command_line(request), errors='surrogate_or_strict')


def apply(module, show, program, cwd, request):
    words = command_line(request)
    device = module.params['device']
    result = dict(changed=False, command_line=command_text(request))
    data = run_show(module, show, cwd, words)
    before = state_of(data, device)
    found = failure(data)
    if found is not None:
        module.fail_json(previous=before, **dict(result, **found))
    preview = data.get('preview')
    if preview is None:
        module.fail_json(msg='pelmora-show gave no preview', previous=before, **result)
    after = predicted(before, preview, wanted(request))
    why = preview_refusal(after, preview, wanted(request))
    if why:
        module.fail_json(msg='refused: ' + why, previous=before, **result)
    result.update(previous=before, selection=after)
    if module._diff:
        result['diff'] = selection_diff(before, after)
    if not preview.get('changes'):
        return result
    result['changed'] = True
    if module.check_mode:
        return result
    if module.params['backup']:
        result['backup_file'] = save_backup(module, show, cwd, words, preview)
    run_pelmora(module, show, program, cwd, words, result)
    result['selection'] = verify(module, show, cwd, words, after, device, result)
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
    show = find_program(module, module.params['pelmora_show'], 'pelmora-show')
    program = find_program(module, module.params['pelmora'], 'pelmora')
    cwd, private = open_drive(module, module.params['device'], module.params['chdir'])
    try:
        result = apply(module, show, program, cwd, request)
    finally:
        close_drive(private)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
