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
  - pelmora developers (@pelmora)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.actiongroups
  - pelmora.boot.pelmora
attributes:
  check_mode:
    description: Reads the same in check mode.
    support: full
  diff_mode:
    description: Changes nothing, so there is no difference to show.
    support: none
  action_group:
    description: Part of the action group C(pelmora.boot.pelmora), for C(module_defaults).
    support: full
    membership:
      - pelmora.boot.pelmora
  platform:
    description: Linux on x86 PCs with the boot manager on BIOS drive 0x80.
    support: full
    platforms: posix
notes:
  - Texts in C(selection) come from pelmora-show's JSON, which gives every byte as the code point of the
    same value (U+0000 to U+00FF).
seealso:
  - module: pelmora.boot.boot_selection
  - module: pelmora.boot.boot_disk_info
'''

EXAMPLES = r'''
- name: Read the stored selection
  pelmora.boot.boot_selection_info:
    device: /dev/bootdisk
  register: stored

- name: The same on the one disk that holds the records
  pelmora.boot.boot_selection_info:
    device: auto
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
device:
  description: The disk read, the path given in C(device) or, for C(device=auto), the boot disk found.
  returned: when C(device) is given
  type: str
  sample: /dev/disk/by-id/ata-WDC_WD5000AAKX-001CA0_WD-WCAYUJ123456
rc:
  description: pelmora-show's exit code, the one pelmora would end with for the failure.
  returned: when the records cannot be read
  type: int
  sample: 2
stdout:
  description: pelmora-show's standard output, its JSON.
  returned: when the records cannot be read
  type: str
stderr:
  description: pelmora-show's standard error.
  returned: when the records cannot be read
  type: str
  sample: 'pelmora-show: cannot open "disk": No such file or directory'
exit_code:
  description: The same value as C(rc), kept for the playbooks of version 1.0.0.
  returned: when the records cannot be read
  type: int
  sample: 2
detail:
  description: pelmora-show's diagnosis of the failure; the disk is named by the module's private link C(disk).
  returned: when the records cannot be read
  type: str
  sample: 'cannot open "disk": No such file or directory'
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pelmora.boot.plugins.module_utils.pelmora import (
    AUTO, auto_device, close_drive, failure, find_program, open_drive, run_show, state_of)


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
    device = module.params['device']
    if device == AUTO:
        device = auto_device(module, show)
    cwd, private = open_drive(module, device, module.params['chdir'])
    try:
        data, run = run_show(module, show, cwd)
    finally:
        close_drive(private)
    named = {} if device is None else dict(device=device)
    found = failure(data, run)
    if found is not None:
        module.fail_json(**dict(named, **found))
    module.exit_json(changed=False, selection=state_of(data, device), **named)


if __name__ == '__main__':
    main()
