# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):

    # The disk and pelmora-show, for the modules that read or write the records.
    DOCUMENTATION = r'''
options:
  device:
    description:
      - The absolute path of the disk of BIOS drive 0x80, or of an image of it, of any length; or C(auto).
      - The module names the path through a short link in a drvmap.inf of its own, in a private temporary
        directory, so that a path longer than drvmap.inf's 39 characters, such as one in /dev/disk/by-id, works.
      - C(auto) takes the one disk that holds the boot manager's records, as C(pelmora-show --scan) finds it
        (see M(pelmora.boot.boot_disk_info)), by its /dev/disk/by-id name where it has one. When no disk or
        several disks hold the records, the module fails before anything is written, and C(msg) and C(disks)
        say what the scan found; so it does, saying why, when the scan could not list the disks or read any.
      - A relative path is refused.
      - Exactly one of C(device) and C(chdir) is required; mutually exclusive with C(chdir).
    type: path
  chdir:
    description:
      - A directory holding the drvmap.inf to use.
      - Mutually exclusive with C(device).
    type: path
  pelmora_show:
    description:
      - The pelmora-show program.
      - By default it is looked for on PATH, then in /usr/local/sbin, /usr/sbin and /sbin.
    type: path
requirements:
  - pelmora-show 1.0.0 or later on the host (1.1.0 for C(device=auto)), run as root (become), since it opens the disk
  - a POSIX shell with mktemp, od, cksum and cmp on the host (no Python needed there)
'''
