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
  - Or, with C(saved), reads the selection that a copy of sectors 0 to 62 on the host holds (a backup of
    M(pelmora.boot.boot_selection), or a file of C(pelmora-show --save)), for going back to it.
  - The module is carried out on the controller and runs C(pelmora-show) on the host through the connection's
    shell, with become; the host needs a POSIX shell and pelmora-show, and no Python.
  - Fails with pelmora's message when the records are not found or the disk cannot be read.
author:
  - pelmora developers (@pelmora)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
  - ansible.builtin.action_common_attributes.actiongroups
  - pelmora.boot.pelmora
options:
  saved:
    description:
      - The absolute path on the host of a copy of sectors 0 to 62, such as C(backup_file) of
        M(pelmora.boot.boot_selection), to read instead of the disk.
      - C(selection.device) is then this path.
      - Exactly one of C(device), C(chdir) and C(saved) is required; mutually exclusive with the others.
    type: path
    version_added: 1.2.0
attributes:
  action:
    description: Carried out on the controller, which runs the programs on the host through the connection's shell.
    support: full
  async:
    support: none
  bypass_host_loop:
    support: none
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

- name: Show the identity that boots next, as the text it was given as where it is UTF-8
  ansible.builtin.debug:
    msg: "{{ stored.selection.identity_utf8 or stored.selection.identity }}"
  when: stored.selection.meaning == 'identity'

- name: The selection a backup holds, to go back to it in a later run
  pelmora.boot.boot_selection_info:
    saved: /var/backups/pelmora/sectors-0-62-20261221T043200.123456.bin
  register: before

- name: Go back to it
  pelmora.boot.boot_selection:
    selection: "{{ before.selection }}"
    device: auto
'''

RETURN = r'''
selection:
  description:
    - The stored state as C(pelmora-show --json) gives it; C(device) is the path given in C(device) or the
      one in drvmap.inf (with C(saved), that path). The keys are those of pelmora-show(8), among them
      C(code), C(meaning), C(identity) and C(file_name), and C(identity_utf8), the identity decoded as
      UTF-8 (null where its bytes are not UTF-8).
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
    identity_utf8: Windows 98 SE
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
  sample: 'pelmora-show: cannot open "/dev/bootdisk": No such file or directory'
exit_code:
  description: The same value as C(rc), kept for the playbooks of version 1.0.0.
  returned: when the records cannot be read
  type: int
  sample: 2
detail:
  description: pelmora-show's diagnosis of the failure, the disk named as C(device) or C(saved) names it.
  returned: when the records cannot be read
  type: str
  sample: 'cannot open "/dev/bootdisk": No such file or directory'
'''
