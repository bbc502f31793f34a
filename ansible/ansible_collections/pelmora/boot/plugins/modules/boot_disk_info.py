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
  - It fails when the scan cannot run, or could not list the disks or read any of them (without /proc
    mounted, or without the permission to open them), saying why; a machine without the records is a
    result, not a failure.
  - The module is carried out on the controller and runs C(pelmora-show) on the host through the connection's
    shell, with become; the host needs a POSIX shell and pelmora-show, and no Python.
author:
  - pelmora developers (@pelmora)
requirements:
  - pelmora-show 1.1.0 or later on the host, run as root (become), since it opens every disk for reading
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
  - ansible.builtin.action_common_attributes.actiongroups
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

- name: A directory for drvmap.inf
  ansible.builtin.file:
    path: /root/pelmora
    state: directory
    mode: '0700'
  when: found.drive_map_line is not none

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
