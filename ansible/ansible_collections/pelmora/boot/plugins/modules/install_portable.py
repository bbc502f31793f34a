# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: install_portable
short_description: Install programs from the controller on a host, with the shell alone
version_added: 1.2.0
description:
  - Puts each of C(names) from the controller's C(src) into the host's C(dest), owner root, mode 0755, as the role
    C(pelmora.boot.install) does for the portable build. The host needs a POSIX shell, and no Python.
  - A file is changed only where it differs from the host's copy, by their SHA-256 sums where the host has
    C(sha256sum), else by C(cmp) against the transferred file; it is written under a temporary name in C(dest) and
    renamed over the old one, so that a copy running meanwhile is never cut.
  - Runs as root (become).
author:
  - pelmora developers (@pelmora)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
attributes:
  action:
    description: Carried out on the controller; the files go through the connection.
    support: full
  async:
    support: none
  bypass_host_loop:
    support: none
  check_mode:
    description: Says which files would change, and installs nothing.
    support: full
  diff_mode:
    support: none
  platform:
    platforms: posix
options:
  src:
    description: The directory on the controller that holds the files.
    type: path
    required: true
  dest:
    description: The directory on the host, an absolute path; made with mode 0755 where it does not exist.
    type: path
    required: true
  names:
    description: The names of the files.
    type: list
    elements: str
    default: [pelmora, pelmora-show]
seealso:
  - ref: ansible_collections.pelmora.boot.install_role
    description: The role C(pelmora.boot.install), which installs the portable build with this module.
'''

EXAMPLES = r'''
- name: The portable pair
  pelmora.boot.install_portable:
    src: "{{ playbook_dir }}/build-musl"
    dest: /usr/local/sbin
  become: true
'''

RETURN = r'''
files:
  description: Each file by name, with its C(path) on the host and whether it C(changed).
  returned: success
  type: dict
  sample:
    pelmora:
      path: /usr/local/sbin/pelmora
      changed: true
    pelmora-show:
      path: /usr/local/sbin/pelmora-show
      changed: false
'''
