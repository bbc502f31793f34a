# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

"""pelmora.boot.install_portable: programs from the controller installed on the
host with the shell alone.

The first script compares the host's copies with the controller's by their
SHA-256 sums (sha256sum, where the host has it); files that may differ are put
into the connection's temporary directory, and the second script compares them
with cmp and installs each that differs through a temporary name in the same
directory and a rename, so that a copy running meanwhile is never cut.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import os

from ansible_collections.pelmora.boot.plugins.plugin_utils.pelmora import Failure, PelmoraAction, assign, run_script


def sha256(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as data:
        for block in iter(lambda: data.read(65536), b''):
            digest.update(block)
    return digest.hexdigest()


def install_text(number):
    return ('step same%d cmp -s "$new" "$dest/$name" || '
            'step install%d sh -c \'t=$(mktemp "$1/.$2.XXXXXX") && cat "$3" > "$t" && chown 0:0 "$t" && '
            'chmod 0755 "$t" && mv -f "$t" "$1/$2" || { rm -f "$t"; exit 1; }\' sh "$dest" "$name" "$new" '
            '|| exit 0\n' % (number, number))


class ActionModule(PelmoraAction):

    ARGUMENT_SPEC = dict(src=dict(type='path', required=True), dest=dict(type='path', required=True),
                         names=dict(type='list', elements='str', default=['pelmora', 'pelmora-show']))

    def carry_out(self, options):
        src, dest, names = options['src'], options['dest'], options['names']
        if not dest.startswith('/'):
            raise Failure(msg='dest must be an absolute path, not %s' % dest)
        local = dict((name, os.path.join(self._loader.path_dwim(src), name)) for name in names)
        for name, path in local.items():
            if not os.path.isfile(path):
                raise Failure(msg='%s is not a file on the controller' % path)
        steps = run_script(self, assign('dest', dest) + ''.join(
            '%sstep sum%d sh -c \'[ -f "$1" ] && sha256sum < "$1"\' sh "$dest/$name"\n' % (assign('name', name), number)
            for number, name in enumerate(names)))
        pending = [name for number, name in enumerate(names)
                   if not _same(steps.get('sum%d' % number), sha256(local[name]))]
        files = dict((name, dict(path=posix_join(dest, name), changed=name in pending)) for name in names)
        if not pending:
            return dict(changed=False, files=files)
        tmp = self._make_tmp_path()
        try:
            body = assign('dest', dest)
            if not self.check_mode:
                body += 'step mkdir mkdir -p -m 0755 "$dest" || exit 0\n'
            for number, name in enumerate(pending):
                remote = self._connection._shell.join_path(tmp, name)
                self._transfer_file(local[name], remote)
                body += assign('name', name) + assign('new', remote)
                body += install_text(number) if not self.check_mode else 'step same%d cmp -s "$new" "$dest/$name"\n' % number
            steps = run_script(self, body)
        finally:
            self._remove_tmp_path(tmp, force=True)
        return self.installed(steps, pending, files, dest)

    def installed(self, steps, pending, files, dest):
        if steps.get('mkdir') is not None and steps['mkdir'].rc != 0:
            raise Failure(msg='cannot make %s: %s' % (dest, steps['mkdir'].stderr.strip()))
        for number, name in enumerate(pending):
            same = steps.get('same%d' % number)
            files[name]['changed'] = same is None or same.rc != 0
            done = steps.get('install%d' % number)
            if done is not None and done.rc != 0:
                raise Failure(msg='cannot install %s: %s' % (files[name]['path'], done.stderr.strip()),
                              files=files, changed=any(item['changed'] for item in files.values()))
        return dict(changed=any(item['changed'] for item in files.values()), files=files)


def _same(step, digest):
    if step is None or step.rc != 0:
        return False
    words = step.stdout.split()
    return bool(words) and words[0].lower() == digest


def posix_join(directory, name):
    return directory.rstrip('/') + '/' + name
