# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

"""Runs an action plugin with the scripts it sends to the host run by this
machine's /bin/sh, as a connection with a terminal gives them back (line ends
as CR LF, standard error after standard output), and with fake pelmora and
pelmora-show programs that record each call and give the next scripted answer."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os
import stat
import subprocess

import pytest

from ansible.module_utils.common.text.converters import to_text

try:
    from unittest.mock import MagicMock
except ImportError:
    from mock import MagicMock

from ansible_collections.pelmora.boot.tests.unit.plugins.action.fakes import SECTORS

FAKE = r'''#!/bin/sh
q=%s
n=$(cat "$q/next")
echo $((n + 1)) > "$q/next"
{ printf '%%s\000' "$0"; for arg; do printf '%%s\000' "$arg"; done; } > "$q/$n.args"
[ -e "$q/$n.rc" ] || { echo "unexpected call: $0 $*" >&2; exit 99; }
pwd > "$q/$n.cwd"
cat drvmap.inf > "$q/$n.map" 2> /dev/null
readlink disk > "$q/$n.link" 2> /dev/null
save= previous=
for arg; do
    [ "$previous" = --save ] && save=$arg
    previous=$arg
done
if [ -n "$save" ] && [ -e "$q/$n.sectors" ]; then
    [ ! -e "$save" ] || { echo "pelmora-show: $save exists" >&2; exit 6; }
    cat "$q/$n.sectors" > "$save"
fi
cat "$q/$n.out"
cat "$q/$n.err" >&2
exit "$(cat "$q/$n.rc")"
'''


class Call(object):
    """What a fake program was given, and what the directory it ran in held."""

    def __init__(self, queue, number):
        def read(suffix):
            name = os.path.join(queue, '%d.%s' % (number, suffix))
            if not os.path.exists(name):
                return None
            with open(name, 'rb') as data:
                return data.read()
        args = read('args').split(b'\0')[:-1]
        self.program = os.path.basename(to_text(args[0]))
        self.args = args[1:]
        self.cwd = to_text(read('cwd') or b'').strip('\n')
        self.drive_map = read('map') or None
        self.link = to_text(read('link')).strip('\n') if read('link') else None


class Host(object):

    def __init__(self, base):
        self.base = str(base)
        self.queue = os.path.join(self.base, 'queue')
        self.bin = os.path.join(self.base, 'bin')
        self.tmp = os.path.join(self.base, 'tmp')
        for name in (self.queue, self.bin, self.tmp):
            os.mkdir(name)
        with open(os.path.join(self.queue, 'next'), 'w') as counter:
            counter.write('0\n')
        for name in ('pelmora', 'pelmora-show'):
            path = os.path.join(self.bin, name)
            with open(path, 'w') as fake:
                fake.write(FAKE % self.queue)
            os.chmod(path, stat.S_IRWXU)
        self.answers = 0
        self.scripts = []
        self.pipelining = True

    @property
    def show(self):
        return os.path.join(self.bin, 'pelmora-show')

    @property
    def pelmora(self):
        return os.path.join(self.bin, 'pelmora')

    def answer(self, rc, out, err='', sectors=SECTORS):
        """The next call's answer; a call with --save FILE writes the sectors into FILE first."""
        number = self.answers
        self.answers += 1
        for suffix, data in (('rc', str(rc)), ('out', out), ('err', err)):
            with open(os.path.join(self.queue, '%d.%s' % (number, suffix)), 'w') as part:
                part.write(data)
        if sectors is not None:
            with open(os.path.join(self.queue, '%d.sectors' % number), 'wb') as part:
                part.write(sectors)

    def calls(self):
        with open(os.path.join(self.queue, 'next')) as counter:
            count = int(counter.read())
        return [Call(self.queue, number) for number in range(count)]

    def shell(self, cmd, sudoable=True, in_data=None, **kwargs):
        assert sudoable and not kwargs
        self.scripts.append(to_text(in_data) if in_data is not None else cmd)
        done = subprocess.Popen(['/bin/sh', '-c', cmd], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=self.tmp))
        out, err = done.communicate(in_data)
        text = to_text(out + err, errors='surrogate_or_replace').replace('\n', '\r\n')
        return dict(rc=done.returncode, stdout=text, stderr='', stdout_lines=text.splitlines())

    def leftovers(self):
        """What the scripts left in the temporary directory."""
        return sorted(os.listdir(self.tmp))


@pytest.fixture
def host(tmp_path):
    return Host(tmp_path)


@pytest.fixture
def run_action(host):
    def run(plugin, args, check_mode=False, diff=False):
        task = MagicMock()
        task.args = dict(args)
        task.check_mode = check_mode
        task.diff = diff
        task.async_val = 0
        task.action = 'pelmora.boot.test'
        connection = MagicMock()
        connection._shell.tmpdir = None
        connection.has_pipelining = host.pipelining
        play_context = MagicMock()
        play_context.check_mode = check_mode
        action = plugin.ActionModule(task, connection, play_context, loader=None, templar=None, shared_loader_obj=None)
        action._low_level_execute_command = host.shell
        result = action.run(task_vars={})
        assert host.answers == len(host.calls()), 'answers not used'
        assert host.leftovers() == [], 'the scripts left %r' % host.leftovers()
        return result.get('failed', False), result, host.calls()
    return run
