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
    machine; chain M(pelmora.boot.restart) (or M(ansible.builtin.reboot) where the host has Python) to a task
    that reports a change, or use the role C(pelmora.boot.reboot_into).
  - The module is carried out on the controller. It runs C(pelmora-show) and C(pelmora) on the host through
    the connection's shell, with become, as root; the host needs a POSIX shell and the two programs, and no
    Python. Nothing is transferred to the host.
  - The module builds pelmora's command line from the options as one argument, the selection followed by the
    switches with no blank in between, quoted for the shell by the controller.
  - What pelmora makes of that argument (the code, the identity, the file name) is what C(pelmora-show)'s
    preview says pelmora's own reading gives on that disk. The module refuses, before anything is written, a
    request that pelmora would read differently from what it asks (an identity that reads as an entry number
    or a keyword, a text holding one of pelmora's switches, a text that pelmora would cut), and one that pelmora
    would fail with, in which case C(msg) holds pelmora's message.
  - C(changed) is true only when sectors 0 to 62 differ from those read before the write, whatever pelmora's
    exit code; when pelmora fails, C(selection) is what is stored now.
  - The module itself never opens the disk; C(pelmora) and C(pelmora-show) do.
author:
  - pelmora developers (@pelmora)
requirements:
  - pelmora 1.0.0 or later on the host, run as root (become)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
  - ansible.builtin.action_common_attributes.actiongroups
  - pelmora.boot.pelmora
attributes:
  action:
    description: Carried out on the controller, which runs the programs on the host through the connection's shell.
    support: full
  async:
    support: none
  bypass_host_loop:
    support: none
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
      - Exactly one of C(entry), C(identity), C(keyword) and C(selection) is required; mutually exclusive
        with the others.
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
        identity back one code point per byte, so C(selection.identity) is then C(SystÃ¨me principal), and
        C(selection.identity_utf8) is C(Système principal).
      - Mutually exclusive with C(entry), C(keyword) and C(selection).
    type: str
  keyword:
    description:
      - Select by keyword, C(/Next), C(/Shutdown) or C(/None) on pelmora's command line.
      - Mutually exclusive with C(entry), C(identity) and C(selection).
    type: str
    choices: [next, shutdown, none]
  selection:
    description:
      - A selection in the form the module returns it in C(previous) and C(selection), and
        M(pelmora.boot.boot_selection_info) in C(selection), stored exactly; other keys are ignored.
      - C(code) is stored as it is, C(identity) where the code is 255, and C(file_name) whole, with pelmora's
        C(/run=) switch, which keeps a file name whole; an empty or null C(file_name) stores none.
      - Refused, before anything is written, where pelmora cannot store it, saying why, such as the code 0
        (nothing stored), a file name longer than 63 bytes, or a text that pelmora would read otherwise.
      - Mutually exclusive with C(entry), C(identity), C(keyword), C(image) and C(program).
    type: dict
  image:
    description:
      - The file name of pelmora's C(/ims=) switch, at most 63 bytes. pelmora stores it up to its first dot.
      - Without C(image) and C(program), pelmora clears a stored file name where the parm string has room for one.
      - Mutually exclusive with C(program) and C(selection).
    type: str
  program:
    description:
      - The file name of pelmora's C(/run=) switch, at most 63 bytes, stored whole.
      - Mutually exclusive with C(image) and C(selection).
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
      - Refused when any directory on its path that exists, from / down, could let a user other than root and
        the user the module runs as replace the backup with other bytes, as sshd's StrictModes judges a path
        when a directory is owned by another user, or its group or others may write to it without the sticky
        bit (for C(backup_dir) itself, with or without it), and when a part of the path is a symbolic link.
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
    The identity given to the module is compared with them as UTF-8 bytes; C(identity_utf8) gives the
    identity decoded as UTF-8.
seealso:
  - module: pelmora.boot.boot_selection_info
  - module: pelmora.boot.boot_disk_info
  - module: pelmora.boot.restart
  - module: ansible.builtin.reboot
'''

EXAMPLES = r'''
- name: Boot Linux next
  pelmora.boot.boot_selection:
    identity: Linux
    device: /dev/disk/by-id/ata-WDC_WD5000AAKX-001CA0_WD-WCAYUJ123456
    backup: true
  register: boot

- name: Restart into it, with the shell alone (ansible.builtin.reboot where the host has Python)
  pelmora.boot.restart:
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

- name: The stored identity as the text it was given as
  ansible.builtin.debug:
    msg: "{{ boot.selection.identity_utf8 }}"

- name: Go back to exactly what was stored before, file name and all
  pelmora.boot.boot_selection:
    selection: "{{ boot.previous }}"
    device: auto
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
    identity_utf8:
      description: The identity decoded as UTF-8, null where its bytes are not UTF-8.
      type: str
      version_added: 1.2.0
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
    identity_utf8: Linux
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
  description: pelmora-show's diagnosis of pelmora's failure, the disk named as C(device) names it.
  returned: when pelmora would fail
  type: str
  sample: 'cannot open "/dev/bootdisk": No such file or directory'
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
