# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os
import shutil
import stat

try:
    from unittest.mock import MagicMock
except ImportError:
    from mock import MagicMock

from ansible_collections.pelmora.boot.plugins.action import install_portable


def run(host, src, dest, check_mode=False):
    """The action with this machine's shell as the host's, and the transfer a copy."""
    task = MagicMock()
    task.args = dict(src=str(src), dest=str(dest))
    task.check_mode = check_mode
    task.async_val = 0
    connection = MagicMock()
    connection._shell.tmpdir = None
    connection._shell.join_path = os.path.join
    loader = MagicMock()
    loader.path_dwim = lambda path: path
    action = install_portable.ActionModule(task, connection, MagicMock(), loader=loader, templar=None,
                                           shared_loader_obj=None)
    action._low_level_execute_command = host.shell
    transfers = []

    def make_tmp_path():
        path = os.path.join(host.base, 'remote-tmp')
        os.mkdir(path)
        return path

    def transfer(local, remote):
        transfers.append(os.path.basename(local))
        shutil.copyfile(local, remote)

    action._make_tmp_path = make_tmp_path
    action._transfer_file = transfer
    action._remove_tmp_path = lambda path, force=False: shutil.rmtree(path)
    result = action.run(task_vars={})
    assert not os.path.exists(os.path.join(host.base, 'remote-tmp')) and host.leftovers() == []
    return result, transfers


def portable(tmp_path, pelmora=b'\x7fELF pelmora', show=b'\x7fELF pelmora-show'):
    src = tmp_path / 'build-musl'
    src.mkdir(exist_ok=True)
    (src / 'pelmora').write_bytes(pelmora)
    (src / 'pelmora-show').write_bytes(show)
    return src


def test_installs_each_file_that_differs_and_then_nothing(host, tmp_path):
    src, dest = portable(tmp_path), tmp_path / 'sbin'
    result, transfers = run(host, src, dest, check_mode=True)
    assert result['changed'] and not result.get('failed') and not dest.exists()
    result, transfers = run(host, src, dest)
    assert result['changed'] and sorted(transfers) == ['pelmora', 'pelmora-show']
    for name in ('pelmora', 'pelmora-show'):
        assert (dest / name).read_bytes() == (src / name).read_bytes()
        assert stat.S_IMODE(os.stat(str(dest / name)).st_mode) == 0o755
        assert result['files'][name] == dict(path=str(dest / name), changed=True)
    assert sorted(os.listdir(str(dest))) == ['pelmora', 'pelmora-show']
    result, transfers = run(host, src, dest)
    assert not result['changed'] and transfers == []
    portable(tmp_path, show=b'\x7fELF pelmora-show 2')
    result, transfers = run(host, src, dest, check_mode=True)
    assert result['changed'] and result['files']['pelmora-show']['changed']
    assert not result['files']['pelmora']['changed']
    assert (dest / 'pelmora-show').read_bytes() == b'\x7fELF pelmora-show'
    result, transfers = run(host, src, dest)
    assert result['changed'] and transfers == ['pelmora-show']
    assert (dest / 'pelmora-show').read_bytes() == b'\x7fELF pelmora-show 2'


def test_a_running_copy_keeps_its_file(host, tmp_path):
    src, dest = portable(tmp_path), tmp_path / 'sbin'
    run(host, src, dest)
    before = os.stat(str(dest / 'pelmora')).st_ino
    with open(str(dest / 'pelmora'), 'rb') as running:
        portable(tmp_path, pelmora=b'\x7fELF pelmora 2')
        result, transfers = run(host, src, dest)
        assert running.read() == b'\x7fELF pelmora'
    assert result['changed'] and os.stat(str(dest / 'pelmora')).st_ino != before


def test_a_missing_file_on_the_controller_fails(host, tmp_path):
    src = tmp_path / 'empty'
    src.mkdir()
    result, transfers = run(host, src, tmp_path / 'sbin')
    assert result['failed'] and 'is not a file on the controller' in result['msg'] and transfers == []
