# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

import pytest

from ansible_collections.pelmora.boot.plugins.action import boot_selection_info
from ansible_collections.pelmora.boot.tests.unit.plugins.action.fakes import SAMPLE, returned, shown

DEVICE = '/dev/disk/by-id/usb-Generic_Flash_Disk_0123456789AB-0:0'


@pytest.mark.parametrize('check_mode, pipelining', [(False, True), (True, True), (False, False)])
def test_reads_the_stored_selection_through_a_private_drive_map(host, run_action, check_mode, pipelining):
    host.pipelining = pipelining
    host.answer(0, shown(SAMPLE))
    failed, result, calls = run_action(boot_selection_info, dict(device=DEVICE, pelmora_show=host.show),
                                       check_mode=check_mode)
    assert not failed and not result['changed']
    assert result['selection'] == returned(SAMPLE, DEVICE)
    assert [(call.program, call.args) for call in calls] == [('pelmora-show', [b'--json'])]
    assert calls[0].drive_map == b'80=disk\n' and calls[0].link == DEVICE
    assert os.path.dirname(calls[0].cwd) == host.tmp


def test_chdir_uses_its_drive_map(host, run_action, tmp_path):
    host.answer(0, shown(SAMPLE))
    failed, result, calls = run_action(boot_selection_info, dict(chdir=str(tmp_path), pelmora_show=host.show))
    assert not failed and result['selection'] == returned(SAMPLE, 'disk') and calls[0].cwd == str(tmp_path)
    assert 'device' not in result


def test_saved_reads_the_copy_instead_of_the_disk(host, run_action):
    saved = '/var/backups/pelmora/sectors-0-62-20270102T030000.000001.bin'
    stored = dict(SAMPLE, code=255, meaning='identity', identity=u'Syst\u00c3\u00a8me', identity_field=u'Syst\u00c3\u00a8me')
    host.answer(0, shown(stored))
    failed, result, calls = run_action(boot_selection_info, dict(saved=saved, pelmora_show=host.show))
    assert not failed and calls[0].link == saved and 'device' not in result
    assert result['selection']['device'] == saved
    assert result['selection']['identity'] == u'Syst\u00c3\u00a8me'
    assert result['selection']['identity_utf8'] == u'Syst\u00e8me'


def test_identity_that_is_no_utf8_has_no_text(host, run_action):
    host.answer(0, shown(dict(SAMPLE, identity=u'Caf\u00e9', identity_field=u'Caf\u00e9')))
    failed, result, calls = run_action(boot_selection_info, dict(device=DEVICE, pelmora_show=host.show))
    assert not failed and result['selection']['identity'] == u'Caf\u00e9'
    assert result['selection']['identity_utf8'] is None


def test_failures_name_the_device_the_play_gave(host, run_action):
    data = json.dumps(dict(drive_map_entry=0, device='disk', error=dict(
        exit_code=2, message='Unable to open device.\n', detail='cannot open "disk": No such file or directory')))
    host.answer(2, data, 'pelmora-show: cannot open "disk": No such file or directory\n')
    failed, result, calls = run_action(boot_selection_info, dict(device=DEVICE, pelmora_show=host.show))
    assert failed and result['msg'] == 'Unable to open device.' and result['exit_code'] == result['rc'] == 2
    assert result['detail'] == 'cannot open "%s": No such file or directory' % DEVICE
    assert result['stderr'] == 'pelmora-show: cannot open "%s": No such file or directory\n' % DEVICE
    assert result['device'] == DEVICE and '"disk"' not in result['stdout']


def test_records_not_found_fail_with_pelmoras_message(host, run_action):
    data = json.dumps(dict(drive_map_entry=0, device='disk', error=dict(
        exit_code=4, message='EMBR not found!\n', detail='no "EMBR" at byte 512 (sector 1) or at byte 1024 (sector 2)')))
    host.answer(4, data, 'pelmora-show: no "EMBR"')
    failed, result, calls = run_action(boot_selection_info, dict(device=DEVICE, pelmora_show=host.show))
    assert failed and result['msg'] == 'EMBR not found!' and result['exit_code'] == 4
    assert (result['rc'], result['stderr']) == (4, 'pelmora-show: no "EMBR"')
    assert result['detail'].startswith('no "EMBR"') and result['device'] == DEVICE


def test_device_auto_reads_the_one_disk_with_the_records(host, run_action):
    scan = dict(disks=[dict(device='/dev/sdb', by_id=None, records=True, message=''),
                       dict(device='/dev/sda', by_id=None, records=False, message='EMBR not found!\n')],
                disks_skipped=0, drive_map_line='80=/dev/sdb', udev_rule=None)
    host.answer(0, json.dumps(scan))
    host.answer(0, shown(SAMPLE))
    failed, result, calls = run_action(boot_selection_info, dict(device='auto', pelmora_show=host.show))
    assert not failed and result['device'] == '/dev/sdb' and calls[1].link == '/dev/sdb'
    assert calls[0].args == [b'--scan', b'--json'] and len(host.scripts) == 1
    assert result['selection'] == returned(SAMPLE, '/dev/sdb')


@pytest.mark.parametrize('args, words', [
    (dict(chdir='/nonexistent/none'), 'chdir /nonexistent/none is not a directory'),
    (dict(device='disk.img'), 'device must be an absolute path or auto, not disk.img'),
    (dict(saved='backup.bin'), 'saved must be an absolute path, not backup.bin'),
    (dict(device='/dev/sda', saved='/b'), 'mutually exclusive'),
    (dict(), 'one of the following is required: device, chdir, saved'),
])
def test_wrong_drives_run_nothing(host, run_action, args, words):
    failed, result, calls = run_action(boot_selection_info, dict(args, pelmora_show=host.show))
    assert failed and words in result['msg'] and calls == []


def test_pelmora_show_is_looked_for_on_path(host, run_action, monkeypatch):
    monkeypatch.setenv('PATH', '/usr/bin:/bin:' + host.bin)
    host.answer(0, shown(SAMPLE))
    failed, result, calls = run_action(boot_selection_info, dict(device=DEVICE))
    assert not failed and calls[0].program == 'pelmora-show'


@pytest.mark.skipif(any(os.path.exists(os.path.join(place, 'pelmora-show'))
                        for place in ('/usr/local/sbin', '/usr/sbin', '/sbin', '/usr/bin', '/bin')),
                    reason='pelmora-show is installed on this machine')
def test_pelmora_show_missing_runs_nothing(host, run_action, monkeypatch):
    monkeypatch.setenv('PATH', '/usr/bin:/bin')
    failed, result, calls = run_action(boot_selection_info, dict(device=DEVICE))
    assert failed and result['msg'] == ('Failed to find required executable "pelmora-show" in paths: '
                                        '$PATH:/usr/local/sbin:/usr/sbin:/sbin') and calls == []
