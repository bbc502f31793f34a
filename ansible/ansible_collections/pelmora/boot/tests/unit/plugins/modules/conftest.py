# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

"""Runs a module's main() with its arguments and a scripted run_command: each
call must be the next one expected, and gets the scripted answer (or what the
scripted function returns for the call, for one that writes a file)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

try:
    from unittest.mock import patch
except ImportError:
    from mock import patch

from ansible_collections.pelmora.boot.tests.unit.plugins.modules.fakes import ModuleExit, exit_json, fail_json


class Call(object):
    """What run_command was given, and what the directory it ran in held."""

    def __init__(self, args, kwargs):
        self.args = [to_bytes(arg) for arg in args]
        self.cwd = kwargs.get('cwd')
        self.kwargs = kwargs
        drive_map = os.path.join(self.cwd or '.', 'drvmap.inf')
        self.drive_map = open(drive_map, 'rb').read() if os.path.exists(drive_map) else None
        link = os.path.join(self.cwd or '.', 'disk')
        self.link = os.readlink(link) if os.path.islink(link) else None


@pytest.fixture
def run_module():
    def run(main, args, answers, check_mode=False, diff=False):
        calls = []
        pending = list(answers)

        def run_command(module, cmd, **kwargs):
            call = Call(cmd, kwargs)
            calls.append(call)
            assert pending, 'unexpected command %r' % (cmd,)
            answer = pending.pop(0)
            return answer(call) if callable(answer) else answer

        module_args = dict(args, _ansible_check_mode=check_mode, _ansible_diff=diff)
        basic._ANSIBLE_ARGS = to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': module_args}))
        with patch.multiple(basic.AnsibleModule, exit_json=exit_json, fail_json=fail_json,
                            run_command=run_command):
            with pytest.raises(ModuleExit) as done:
                main()
        assert not pending, 'commands not run: %r' % (pending,)
        return done.value.failed, done.value.result, calls
    return run
