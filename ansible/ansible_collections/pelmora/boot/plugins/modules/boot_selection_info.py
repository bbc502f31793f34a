#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: boot_selection_info
short_description: Read the boot selection that pelmora stores
version_added: 1.0.0
description:
  - Reads the boot manager's records on BIOS drive 0x80 with C(pelmora-show --json) and returns the
    stored selection. It never writes to the disk; C(pelmora-show) opens it for reading only.
  - Fails with pelmora's message when the records are not found or the disk cannot be read.
author:
  - The pelmora developers
requirements:
  - pelmora-show 1.0.0 or later on the managed node, run as root (it opens the disk).
attributes:
  check_mode:
    description: Reads the same in check mode.
    support: full
  diff_mode:
    description: Changes nothing, so there is no difference to show.
    support: none
  platform:
    description: Linux on x86 PCs with the boot manager on BIOS drive 0x80.
    platforms: posix
options:
  device:
    description:
      - The absolute path of the disk of BIOS drive 0x80, or of an image of it, of any length; the
        module names it through a short link in a drvmap.inf of its own, in a private temporary directory.
      - Exactly one of C(device) and C(chdir) is required.
    type: path
  chdir:
    description:
      - A directory holding the drvmap.inf that pelmora-show uses.
    type: path
  pelmora_show:
    description:
      - The pelmora-show program. By default it is looked for on PATH, then in /sbin, /usr/sbin and
        /usr/local/sbin.
    type: path
notes:
  - Texts in C(selection) come from pelmora-show's JSON, which gives every byte as the code point of the
    same value (U+0000 to U+00FF).
seealso:
  - module: pelmora.boot.boot_selection
'''

EXAMPLES = r'''
- name: Read the stored selection
  pelmora.boot.boot_selection_info:
    device: /dev/bootdisk
  register: stored

- name: Show the identity that boots next
  ansible.builtin.debug:
    msg: "{{ stored.selection.identity }}"
  when: stored.selection.meaning == 'identity'
'''

RETURN = r'''
selection:
  description:
    - The stored state as C(pelmora-show --json) gives it; C(device) is the path given in C(device) or the
      one in drvmap.inf. The keys are those of pelmora-show(8), among them C(code), C(meaning),
      C(identity) and C(file_name).
  returned: success
  type: dict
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
    code: 2
    meaning: entry
    identity: Windows 98 SE
    identity_field: Windows 98 SE
    file_name: ""
    file_name_terminated: true
    file_name_room: 38
exit_code:
  description: The exit code pelmora would end with for the failure.
  returned: when the records cannot be read
  type: int
detail:
  description: pelmora-show's diagnosis of the failure.
  returned: when the records cannot be read
  type: str
  sample: 'cannot open "/dev/sdx": No such file or directory'
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pelmora.boot.plugins.module_utils.pelmora import (
    close_drive, failure, find_program, open_drive, run_show, state_of)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            device=dict(type='path'),
            chdir=dict(type='path'),
            pelmora_show=dict(type='path'),
        ),
        mutually_exclusive=[['device', 'chdir']],
        required_one_of=[['device', 'chdir']],
        supports_check_mode=True,
    )
    show = find_program(module, module.params['pelmora_show'], 'pelmora-show')
    cwd, private = open_drive(module, module.params['device'], module.params['chdir'])
    try:
        data = run_show(module, show, cwd)
    finally:
        close_drive(private)
    found = failure(data)
    if found is not None:
        module.fail_json(**found)
    module.exit_json(changed=False, selection=state_of(data, module.params['device']))


if __name__ == '__main__':
    main()
