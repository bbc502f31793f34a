#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: boot_disk_info
short_description: Find the disk that holds the boot manager's records, with pelmora-show --scan
version_added: 1.1.0
description:
  - Runs C(pelmora-show --scan --json), which reads every whole disk in /proc/partitions (for reading only)
    and tells which of them hold the boot manager's records, and returns what it found.
  - C(boot_disk) is the one disk that holds the records, by its /dev/disk/by-id name where it has one, else
    by its /dev name; it is null when no disk or several disks hold them.
  - It fails only when the scan cannot run; a machine without the records is a result, not a failure.
author:
  - pelmora developers (@pelmora)
requirements:
  - pelmora-show 1.1.0 or later on the managed node, run as root (it opens every disk for reading).
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.actiongroups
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
    description: Linux on x86 PCs.
    support: full
    platforms: posix
options:
  pelmora_show:
    description:
      - The pelmora-show program.
      - By default it is looked for on PATH, then in /usr/local/sbin, /usr/sbin and /sbin.
    type: path
seealso:
  - module: pelmora.boot.boot_selection
  - module: pelmora.boot.boot_selection_info
'''

EXAMPLES = r'''
- name: Find the boot disk
  pelmora.boot.boot_disk_info:
  register: found

- name: Name it in drvmap.inf
  ansible.builtin.copy:
    content: "{{ found.drive_map_line }}\n"
    dest: /root/pelmora/drvmap.inf
    mode: '0600'
  when: found.drive_map_line is not none

- name: Give it a short name that stays, where the scan could write the rule
  ansible.builtin.copy:
    content: "{{ found.udev_rule }}\n"
    dest: /etc/udev/rules.d/61-bootdisk.rules
    mode: '0644'
  when: found.udev_rule is not none

- name: Store a selection on it
  pelmora.boot.boot_selection:
    identity: Linux
    device: "{{ found.boot_disk }}"
  when: found.boot_disk is not none
'''

RETURN = r'''
boot_disk:
  description:
    - The one disk that holds the records, by its /dev/disk/by-id name where it has one (the first by name),
      else by its /dev name; null when no disk or several disks hold the records.
  returned: always
  type: str
  sample: /dev/disk/by-id/ata-WDC_WD5000AAKX-001CA0_WD-WCAYUJ123456
disks:
  description: Every whole disk the scan looked at, as C(pelmora-show --scan --json) gives them.
  returned: always
  type: list
  elements: dict
  sample:
    - device: /dev/sda
      bytes: 500107862016
      records: true
      message: ""
      embrl_sector: 1
      code: 2
      meaning: entry
      identity: Windows 98 SE
      file_name: ""
    - device: /dev/sdb
      bytes: 16013942784
      records: false
      message: "EMBR not found!\n"
      embrl_sector: null
      code: null
      meaning: null
      identity: null
      file_name: null
drive_map_line:
  description: The drvmap.inf line for the one disk with the records, such as C(80=/dev/sda); null otherwise.
  returned: always
  type: str
  sample: 80=/dev/sda
udev_rule:
  description:
    - The udev rule that gives the boot disk the short name /dev/bootdisk, with its serial; null where the scan
      gives none (see C(udev_rule_reason)).
  returned: always
  type: str
  sample: >-
    SUBSYSTEM=="block", ENV{DEVTYPE}=="disk", ENV{ID_SERIAL}=="WDC_WD5000AAKX-001CA0_WD-WCAYUJ123456",
    SYMLINK+="bootdisk"
udev_rule_reason:
  description:
    - Why there is no udev rule, as the scan says it; null when there is one. Null as well where the installed
      pelmora-show does not give a reason.
  returned: always
  type: str
disks_skipped:
  description: The disks the scan did not look at, beyond the most it takes.
  returned: always
  type: int
  sample: 0
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pelmora.boot.plugins.module_utils.pelmora import find_program, run_scan, scan_findings


def main():
    module = AnsibleModule(
        argument_spec=dict(pelmora_show=dict(type='path')),
        supports_check_mode=True,
    )
    show = find_program(module, module.params['pelmora_show'], 'pelmora-show')
    data = run_scan(module, show)
    dummy, boot = scan_findings(data)
    module.exit_json(changed=False, boot_disk=boot, disks=data['disks'],
                     drive_map_line=data.get('drive_map_line'), udev_rule=data.get('udev_rule'),
                     udev_rule_reason=data.get('udev_rule_reason'),
                     disks_skipped=data.get('disks_skipped', 0))


if __name__ == '__main__':
    main()
