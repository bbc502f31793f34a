# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: restart
short_description: Restart a host and wait for it, with the shell alone
version_added: 1.2.0
description:
  - M(ansible.builtin.reboot) for hosts without Python, as the role C(pelmora.boot.reboot_into) uses it.
  - It takes the boot time with C(boot_time_command), runs the restart command, waits until the connection comes
    back with another boot time and runs C(test_command), as M(ansible.builtin.reboot) does, with the same options.
  - Where M(ansible.builtin.reboot) runs the setup module for the distribution and the find module for a restart
    command given without a path, this module reads /etc/os-release and looks for the command with the shell, so
    that the host needs no Python.
author:
  - pelmora developers (@pelmora)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
attributes:
  action:
    description: Carried out on the controller, which runs the commands on the host through the connection's shell.
    support: full
  async:
    support: none
  bypass_host_loop:
    support: none
  check_mode:
    description: Reports a restart and does nothing.
    support: full
  diff_mode:
    support: none
  platform:
    platforms: posix
options:
  pre_reboot_delay:
    description: Seconds to wait before the restart, passed to the restart command (in minutes, rounded down, on Linux).
    type: int
    default: 0
  post_reboot_delay:
    description: Seconds to wait after the restart command before the host is checked.
    type: int
    default: 0
  reboot_timeout:
    description: The most seconds to wait for the host to come back, and again for C(test_command) to succeed.
    type: int
    default: 600
  connect_timeout:
    description: The most seconds for each connection attempt; the connection's own setting otherwise.
    type: int
  test_command:
    description: The command that must succeed on the host once it is back.
    type: str
    default: whoami
  msg:
    description: The message shown to users before the restart.
    type: str
    default: Reboot initiated by Ansible
  search_paths:
    description: Where a restart command given without a path is looked for, and only there.
    type: list
    elements: str
    default: ['/sbin', '/bin', '/usr/sbin', '/usr/bin', '/usr/local/sbin']
  boot_time_command:
    description: The command whose output changes with each boot and only then.
    type: str
    default: 'cat /proc/sys/kernel/random/boot_id'
  reboot_command:
    description:
      - The restart command with its arguments; without a path it is looked for in C(search_paths).
      - C(pre_reboot_delay), C(post_reboot_delay) and C(msg) are then ignored.
    type: str
    default: '[determined based on the distribution in /etc/os-release]'
seealso:
  - module: ansible.builtin.reboot
  - ref: ansible_collections.pelmora.boot.reboot_into_role
    description: The role C(pelmora.boot.reboot_into), which restarts with this module.
'''

EXAMPLES = r'''
- name: Restart a host without Python and wait for it
  pelmora.boot.restart:
    reboot_timeout: 300
'''

RETURN = r'''
rebooted:
  description: Whether the host was restarted.
  returned: always
  type: bool
  sample: true
elapsed:
  description: The seconds the restart and the wait took.
  returned: always
  type: int
  sample: 23
'''
