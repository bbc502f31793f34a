# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

import pytest

try:
    from unittest.mock import MagicMock
except ImportError:
    from mock import MagicMock

from ansible.errors import AnsibleError
from ansible_collections.pelmora.boot.plugins.action import restart


@pytest.mark.parametrize('text, distribution', [
    ('@os debian 12 debian\r\n', dict(name='debian', version='12', family='debian')),
    ('junk\n@os alpine 3.18.4 alpine\n', dict(name='alpine', version='3', family='alpine')),
    ('@os ubuntu 22.04 debian\n', dict(name='ubuntu', version='22', family='debian')),
    ('', dict(name='linux', version='0', family='linux')),
])
def test_the_distribution_from_os_release(text, distribution):
    assert restart.distribution_of(text) == distribution


def action_for(host, args):
    task = MagicMock()
    task.args = args
    task.action = 'pelmora.boot.restart'
    action = restart.ActionModule(task, MagicMock(), MagicMock(), loader=None, templar=None, shared_loader_obj=None)
    action._low_level_execute_command = host.shell
    return action


def test_a_command_without_a_path_is_found_with_the_shell(host, tmp_path):
    places = [str(tmp_path / 'a'), str(tmp_path / 'b c')]
    for place in places:
        os.mkdir(place)
    with open(os.path.join(places[1], 'shutdown'), 'w') as command:
        command.write('#!/bin/sh\n')
    os.chmod(os.path.join(places[1], 'shutdown'), 0o755)
    action = action_for(host, dict(search_paths=places))
    assert action.get_shutdown_command({}, dict(name='debian', version='12', family='debian')) == \
        os.path.join(places[1], 'shutdown')
    assert action_for(host, dict(reboot_command='/sbin/halt -p')).get_shutdown_command({}, {}) == '/sbin/halt'
    with pytest.raises(AnsibleError, match='Unable to find command "shutdown"'):
        action_for(host, dict(search_paths=places[:1])).get_shutdown_command(
            {}, dict(name='debian', version='12', family='debian'))


def test_the_distribution_is_read_with_the_shell(host):
    found = action_for(host, {}).get_distribution({})
    assert set(found) == set(['name', 'version', 'family']) and found['name']
